// A demo product's installer for Windows, as a vendor's setup program behaves for the updater:
// it puts the product's files into the product's folder and records the product under
// HKEY_LOCAL_MACHINE\Software\Quarlo\<name> (native view) with CID, InstallPath and Version.
// It shows no window and takes the updater's switches (/very_silent /silent /desktop /runapp
// /NOCLOSEAPPLICATIONS) without acting on them.
//
// Built once per product with QUARLO_PRODUCT_NAME, QUARLO_PRODUCT_ID and QUARLO_PRODUCT_VERSION.
// The folder is the key's InstallPath when the product is installed, else
// %ProgramFiles%\Quarlo\<name>. A key registered for another product id is refused.
// The files are written first (each under a temporary name, then moved over the old one) and the
// version last: an installer stopped half-way leaves the old version registered.
// Exit code 0: installed; 1: refused or failed, with the old version left registered.

#include <windows.h>

#include <shlobj.h>

#include <string>

#define QUARLO_WIDE_(text) L##text
#define QUARLO_WIDE(text) QUARLO_WIDE_(text)

namespace {

const wchar_t kName[] = QUARLO_WIDE(QUARLO_PRODUCT_NAME);
const wchar_t kId[] = QUARLO_WIDE(QUARLO_PRODUCT_ID);
const wchar_t kVersion[] = QUARLO_WIDE(QUARLO_PRODUCT_VERSION);

std::wstring ReadString(HKEY key, const wchar_t *name)
{
    wchar_t value[MAX_PATH + 1];
    DWORD size = sizeof(value);
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return std::wstring();
    return value;
}

bool WriteString(HKEY key, const wchar_t *name, const std::wstring &value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// The folder of a product that is not installed yet.
std::wstring DefaultFolder()
{
    wchar_t programs[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"ProgramFiles", programs, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    return std::wstring(programs) + L"\\Quarlo\\" + kName;
}

// Writes the whole file under a temporary name and then moves it over `path`.
bool WriteFileWhole(const std::wstring &path, const std::string &bytes)
{
    const std::wstring temporary = path + L".installing";
    HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (ok && MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temporary.c_str());
    return false;
}

std::string Utf8(const std::wstring &text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], length, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(length - 1));
    return narrow;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    HKEY key = nullptr;
    const std::wstring keyPath = std::wstring(L"Software\\Quarlo\\") + kName;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 1;
    const std::wstring registeredId = ReadString(key, L"CID");
    std::wstring folder = ReadString(key, L"InstallPath");
    if (folder.empty())
        folder = DefaultFolder();
    // SHCreateDirectoryExW wants a full path; a relative InstallPath is no product folder.
    const bool refused =
        (!registeredId.empty() && registeredId != kId) || folder.size() < 3 || folder[1] != L':' || folder[2] != L'\\';
    if (refused) {
        RegCloseKey(key);
        return 1;
    }
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    const bool installed =
        (made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS) &&
        WriteFileWhole(folder + L"\\VERSION", Utf8(std::wstring(kName) + L" " + kVersion + L"\r\n")) &&
        WriteString(key, L"CID", kId) && WriteString(key, L"InstallPath", folder) &&
        WriteString(key, L"Version", kVersion);
    RegCloseKey(key);
    return installed ? 0 : 1;
}
