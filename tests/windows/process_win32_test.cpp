// Starting, waiting for and ending real Windows processes (under Wine): the child is
// lu_child.exe, built beside the suites and copied where each test needs it.

// windows.h (through wide_text.h) before the headers that build on it.
// clang-format off
#include "tavcommon/platform/win32/wide_text.h"
#include <tlhelp32.h>
// clang-format on

#include <gtest/gtest.h>

#include <cctype>

#include "support/temp_dir.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/platform/process.h"

namespace {

std::string ChildProgram() { return GetModuleFolder() + "lu_child.exe"; }

// A copy of the child under `name` in a fresh folder whose name needs UTF-16 and has a space.
std::string CopyChild(const TempDir& dir, const std::string& name) {
  const std::string folder = dir / "Qu\xc3\xa4rlo Demo/";
  EXPECT_TRUE(CreateFolder(folder));
  EXPECT_TRUE(CopyFileRule(ChildProgram(), folder + name, false));
  return folder + name;
}

int CountProcesses(const std::string& imageName) {
  int count = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (Narrow(entry.szExeFile) == imageName) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

std::string Unique(const std::string& stem) {
  return stem + "-" + std::to_string(GetCurrentProcessId()) + ".exe";
}

TEST(ProcessWin32Test, RunAndWaitStartsInProgramFolderWithParametersAsGiven) {
  TempDir dir;
  const std::string program = CopyChild(dir, "prog.exe");
  const std::string parameters = R"(--record --exit 7 "two words" a\"b "c d\\" %PATH%)";
  int code = -1;
  ASSERT_TRUE(RunAndWait(program, parameters, kShowNormal, kWaitForever, &code));
  EXPECT_EQ(code, 7);
  const std::string folder = GetFolderPart(program);
  EXPECT_EQ(ReadFile(folder + "where.txt"), ToBackslashes(folder.substr(0, folder.size() - 1)));
  // The child split the text itself, by the same rules SplitCommandLine follows.
  std::string expected;
  for (const auto& argument : SplitCommandLine(parameters)) expected += argument + "|";
  EXPECT_EQ(ReadFile(folder + "args.txt"), expected);
  EXPECT_EQ(expected, "--record|--exit|7|two words|a\"b|c d\\|%PATH%|");

  EXPECT_FALSE(RunAndWait(dir / "missing.exe", "", kShowNormal, kWaitForever, &code));
  WriteFile(dir / "not-a-program.exe", "text");
  EXPECT_FALSE(RunAndWait(dir / "not-a-program.exe", "", kShowNormal, kWaitForever, &code));
}

TEST(ProcessWin32Test, WaitsWithoutLimitAndEndsTheChildAtALimit) {
  TempDir dir;
  const std::string name = Unique("lu-wait");
  const std::string program = CopyChild(dir, name);
  int code = -1;
  EXPECT_TRUE(RunAndWait(program, "--sleep 300 --exit 4", kShowNormal, kWaitForever, &code));
  EXPECT_EQ(code, 4);

  code = -1;
  EXPECT_TRUE(RunAndWait(program, "--sleep 60000 --exit 4", kShowNormal, 300, &code));
  EXPECT_EQ(code, -1);  // ended at the limit: no exit code of its own
  EXPECT_EQ(CountProcesses(name), 0);
}

TEST(ProcessWin32Test, KillProcessByNameEndsOnlyTheWholeName) {
  TempDir dir;
  const std::string name = Unique("lu-kill");
  const std::wstring program = Widen(NativePath(CopyChild(dir, name)));
  std::wstring commandLine = L"\"" + program + L"\" --sleep 60000";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &child));
  CloseHandle(child.hThread);

  KillProcessByName(name.substr(0, name.size() - 4));  // without ".exe"
  KillProcessByName(name.substr(1));
  KillProcessByName("lu-kill*");                                        // no patterns
  KillProcessByName(GetFolderPart(ToSlashes(Narrow(program))) + name);  // no paths
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The caller is never among them.
  const std::string self = GetModulePath().substr(GetModuleFolder().size());
  KillProcessByName(self);

  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  KillProcessByName(upper);  // file names are compared as Windows compares them
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
  EXPECT_EQ(code, 1u);
  CloseHandle(child.hProcess);

  KillProcessByName(name);  // none left: nothing happens
}

// Wine has no UAC: "runas" starts the program at once, without asking, so a refusal
// (ERROR_CANCELLED) cannot happen here. What Wine does: the elevated start runs the program in
// its folder, waits and reads its exit code; a file that is not a program is never started.
TEST(ProcessWin32Test, ElevatedStartUnderWineRunsWithoutPromptSoRefusalIsNotReached) {
  TempDir dir;
  const std::string program = CopyChild(dir, "setup.exe");
  int code = -1;
  ASSERT_TRUE(RunElevatedAndWait(program, "--record --exit 3", kShowNormal, kWaitForever, &code));
  EXPECT_EQ(code, 3);
  const std::string folder = GetFolderPart(program);
  EXPECT_EQ(ReadFile(folder + "where.txt"), ToBackslashes(folder.substr(0, folder.size() - 1)));
  EXPECT_EQ(ReadFile(folder + "args.txt"), "--record|--exit|3|");

  code = -1;
  EXPECT_TRUE(RunElevatedAndWait(program, "--sleep 60000", kShowNormal, 300, &code));
  EXPECT_EQ(code, -1);
  EXPECT_EQ(CountProcesses("setup.exe"), 0);

  // Opened by association with administrator rights otherwise: refused before the shell.
  WriteFile(dir / "readme.txt", "text");
  EXPECT_FALSE(RunElevatedAndWait(dir / "readme.txt", "", kShowNormal, kWaitForever, &code));
  EXPECT_FALSE(RunElevatedAndWait(dir / "missing.exe", "", kShowNormal, kWaitForever, &code));
}

TEST(ProcessWin32Test, SixtyFourBitProgramIsNotUnderEmulation) { EXPECT_FALSE(IsWow64()); }

TEST(ProcessWin32Test, ThreadIdIsTheSystems) {
  EXPECT_EQ(CurrentThreadId(), static_cast<unsigned>(GetCurrentThreadId()));
}

}  // namespace
