/*
 * Starts programs and waits for them, directly or through a launcher command, and ends processes
 * by the name of their executable. The run functions check that the program exists, make it
 * executable, build an argument vector and share one spawn-and-wait path, so no shell interprets
 * the parameters. Their result tells whether the program was started; how it ended is passed back
 * separately through the exit code pointer.
 */
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/process.h"
#include "tavcommon/settings.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Starts argv[0] (searched in PATH when it has no "/") in `folder`; -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& folder) {
  // The pointers borrow the strings in argv, which must hold at least one element and outlive the
  // spawn call. The list ends with a null pointer, as exec requires.
  std::vector<char*> pointers;
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder change happens in the child only; the caller's working directory, shared by its
  // threads, stays as it is.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// A process ended by a signal gets 128 plus the signal number, as in shells: SIGKILL, number 9,
// gives 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for `pid`; at the limit the process is killed and reaped. True when it ended by itself.
bool WaitWithLimit(pid_t pid, int waitMs, int& status) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // A negative limit blocks here until the process ends; otherwise the call returns 0 at once
    // while the process is still running.
    const pid_t done = waitpid(pid, &status, waitMs < 0 ? 0 : WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (waitMs >= 0 && Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // The killed child must still be waited for, or it would remain as a zombie; the loop
      // repeats only when a signal interrupts the wait.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    if (done == 0) {
      std::this_thread::sleep_for(pause);
      // Short programs are noticed quickly and long ones polled rarely: the pauses run 1, 2, 4, 8,
      // 16, 32 and then 50 ms.
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
}

bool StartAndWait(const std::vector<std::string>& argv, const std::string& folder, int waitMs,
                  int* exitCode, int& endedCode) {
  const pid_t pid = Spawn(argv, folder);
  if (pid < 0) return false;
  int status = 0;
  const bool ended = WaitWithLimit(pid, waitMs, status);
  endedCode = ended ? ExitCodeOf(status) : 0;
  // After a kill at the limit the caller's exit code is left untouched, while the function still
  // returns true because the program did start.
  if (ended && exitCode) *exitCode = endedCode;
  return true;
}

std::vector<std::string> ProgramArguments(const std::string& program,
                                          const std::string& parameters) {
  // The program path goes in as one argument without splitting, so spaces in it survive; only the
  // parameters are split.
  std::vector<std::string> argv{NativePath(program)};
  for (auto& argument : SplitCommandLine(parameters)) argv.push_back(std::move(argument));
  return argv;
}

// A downloaded program gets its owner execute bit before it starts.
void MakeExecutable(const std::string& program) {
  struct stat st;
  const std::string native = NativePath(program);
  if (stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IXUSR)) {
    chmod(native.c_str(), st.st_mode | S_IXUSR);
  }
}

// The program's own folder, whichever separators its path mixes.
std::string WorkingFolder(const std::string& program) {
  return GetFolderPart(NativePath(program));
}

}  // namespace

bool RunAndWait(const std::string& program, const std::string& parameters, int /*showMode*/,
                int waitMs, int* exitCode) {
  if (program.empty() || !FileExists(program)) return false;
  MakeExecutable(program);
  int ended = 0;
  return StartAndWait(ProgramArguments(program, parameters), WorkingFolder(program), waitMs,
                      exitCode, ended);
}

bool RunThroughLauncher(const std::string& launcher, const std::string& program,
                        const std::string& parameters, int waitMs, int* exitCode) {
  if (program.empty() || !FileExists(program)) return false;
  MakeExecutable(program);
  // The launcher setting may carry options of its own. Its words come first, then the program and
  // its parameters; an empty launcher is a failure.
  std::vector<std::string> argv = SplitCommandLine(launcher);
  if (argv.empty()) return false;
  for (auto& argument : ProgramArguments(program, parameters)) argv.push_back(std::move(argument));
  int ended = 0;
  int code = 0;
  if (!StartAndWait(argv, WorkingFolder(program), waitMs, &code, ended)) return false;
  // Shells and common launchers use these codes for a command that could not be run, so a program
  // that itself returns 126 or 127 is reported as not started too.
  if (code == 126 || code == 127) return false;  // elevation refused or launcher failed
  if (exitCode) *exitCode = code;
  return true;
}

bool RunElevatedAndWait(const std::string& program, const std::string& parameters, int showMode,
                        int waitMs, int* exitCode) {
  // Root needs no elevation, so the launcher is bypassed.
  if (geteuid() == 0) return RunAndWait(program, parameters, showMode, waitMs, exitCode);
  return RunThroughLauncher(settings::Get(settings::kElevateCommand), program, parameters, waitMs,
                            exitCode);
}

void KillProcessByName(const std::string& imageName) {
  // The name is compared with the last path component only, so one containing a slash could never
  // match.
  if (imageName.empty() || imageName.find('/') != std::string::npos) return;
  const pid_t self = getpid();
  std::vector<pid_t> killed;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      // Only wholly numeric names in /proc are processes. The caller's own process is skipped even
      // when its name matches.
      if (*end != '\0' || pid <= 0 || pid == self) continue;
      char target[4096];
      const std::string link = "/proc/" + std::string(entry->d_name) + "/exe";
      const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
      // The link cannot be read for kernel threads or for processes this user may not inspect;
      // those are passed over.
      if (length <= 0) continue;
      std::string path(target, static_cast<std::size_t>(length));
      // Linux adds this suffix once the running file has been unlinked or replaced, so
      // "/opt/x/tool (deleted)" must still match "tool".
      const std::string deleted = " (deleted)";
      if (path.size() > deleted.size() &&
          path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
      }
      if (path.substr(path.rfind('/') + 1) != imageName) continue;
      if (kill(static_cast<pid_t>(pid), SIGKILL) == 0) killed.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
  }
  // Wait until each is gone (or only a zombie waiting for its parent), at most five seconds.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // The deadline is shared by the whole list, so many processes do not add up to a longer wait.
  for (pid_t pid : killed) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    while (Clock::now() < deadline) {
      FILE* file = std::fopen(stat.c_str(), "r");
      if (!file) break;
      char state = 0;
      // Skips the process number and the name in parentheses to reach the state letter: "812
      // (tool) S" gives S.
      const int fields = std::fscanf(file, "%*d (%*[^)]) %c", &state);
      std::fclose(file);
      if (fields != 1 || state == 'Z' || state == 'X') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

bool IsWow64() { return false; }

// Uses the raw system call to get the kernel's thread number, which differs from the pthread
// handle.
unsigned CurrentThreadId() { return static_cast<unsigned>(syscall(SYS_gettid)); }
