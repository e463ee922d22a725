// The program the Windows process suite starts: it records where and how it was started, then
// sleeps and exits as told.
//   lu_child [--record] [--sleep MS] [--exit CODE]
// --record writes where.txt (its working folder) and args.txt (its arguments as the C run-time
// split them, each followed by "|") into its working folder, both UTF-8.

// windows.h before the headers that build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void WriteUtf8(const wchar_t* file, const std::wstring& text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], length,
                      nullptr, nullptr);
  if (FILE* out = _wfopen(file, L"wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int code = 0;
  for (int i = 1; argv && i < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--record") {
      wchar_t folder[MAX_PATH * 2] = {};
      GetCurrentDirectoryW(MAX_PATH * 2, folder);
      WriteUtf8(L"where.txt", folder);
      std::wstring arguments;
      for (int j = 1; j < argc; ++j) arguments += std::wstring(argv[j]) + L"|";
      WriteUtf8(L"args.txt", arguments);
    } else if (option == L"--sleep" && i + 1 < argc) {
      Sleep(static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10)));
    } else if (option == L"--exit" && i + 1 < argc) {
      code = static_cast<int>(std::wcstol(argv[++i], nullptr, 10));
    }
  }
  LocalFree(argv);
  return code;
}
