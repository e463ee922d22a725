#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "tavcommon/file_rules.h"

extern char** environ;

namespace {

std::string BinFolder() {
  const char* env = std::getenv("LIVEUPDATE_BIN_DIR");
  // Tests run from <build>/tests, the programs sit in <build>/bin.
  return env && *env ? std::string(env) + "/" : GetModuleFolder() + "../bin/";
}

// The suite's environment with `added` put in place of variables of the same names.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& added) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& mine : added) replaced = replaced || mine.rfind(name, 0) == 0;
    if (!replaced) entries.push_back(text);
  }
  entries.insert(entries.end(), added.begin(), added.end());
  return entries;
}

}  // namespace

ToolRun RunTool(const std::string& name, const std::vector<std::string>& arguments,
                const std::string& folder, const ToolOptions& options) {
  const std::string program = BinFolder() + name;
  const std::string outPath = folder + "stdout", errPath = folder + "stderr";
  std::vector<std::string> environment = ChildEnvironment(options.environment);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  ToolRun run;
  const pid_t child = fork();
  if (child == 0) {  // only async-signal-safe calls from here on
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (options.addressSpace != 0) {
      const rlimit limit{options.addressSpace, options.addressSpace};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (child < 0) return run;
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}
