// The system's words for a failed Win32 call (LastSystemError), after real failures of the
// platform services: the Win32 API sets the thread's last error and leaves errno alone, so
// strerror(errno) would name no failure at all. Each message must name the failure the way
// both Windows and Wine word it, and carry its code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/file_handle.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/system_error.h"
#include "tavcommon/platform/win32/wide_text.h"

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

TEST(SystemErrorWin32Test, FailedCallsAreNamedByTheSystemsWords) {
  TempDir dir;
  WriteFile(dir / "present.bin", "x");
  const std::string missing = NativePath(dir / "missing.bin");
  const std::string present = NativePath(dir / "present.bin");
  struct Case {
    const char* name;
    std::function<bool()> call;  // fails
    const char* code;
    const char* word;  // in Windows' and Wine's message alike
  } cases[] = {
      {"opening a missing file",
       [&] {
         FileHandle file;
         return file.Open(missing, FileHandle::Access::kRead);
       },
       "(error 2)", "file"},
      {"moving into a missing folder",
       [&] { return MoveReplacing(present, NativePath(dir / "no-folder/present.bin")); },
       "(error 3)", "path"},
      {"creating a file that exists",
       [&] {
         FileHandle file;
         return file.Open(present, FileHandle::Access::kCreateNew);
       },
       "(error 80)", "exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    ASSERT_FALSE(c.call());
    const DWORD code = GetLastError();
    const std::string text = LastSystemError();
    EXPECT_EQ(GetLastError(), code);  // left for the caller as it was
    EXPECT_NE(text.find(c.code), std::string::npos) << text;
    EXPECT_NE(Lower(text).find(c.word), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find_first_not_of(' '), text.find(c.code)) << text;  // words before the code
  }
}

}  // namespace
