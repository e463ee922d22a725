/*
 * Runs the liveupdate-tool binary as a child process and prepares the folders, certificates and
 * settings it works on. One-shot runs and the long-lived server share the same spawn helper, but a
 * one-shot run sends its output to temp files read after exit, while the server's standard output
 * goes through a pipe that is read while it runs. Settings reach children through the environment,
 * so the trust store must be set before a process is started. Folder arguments are joined to names
 * by plain concatenation and need their trailing "/".
 */
#include "vendor/vendor_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/settings.h"

extern char** environ;

namespace {

std::string ToolPath() { return std::string(std::getenv("LIVEUPDATE_BIN_DIR")) + "/liveupdate-tool"; }

// Returns the child's pid, or -1 if it could not be started. The caller keeps ownership of both
// descriptors and closes its own copies.
pid_t Spawn(const std::vector<std::string>& args, int outFd, int errFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  std::vector<char*> argv;
  const std::string tool = ToolPath();
  // The array holds pointers into `tool` and `args`, not copies, so both must stay alive until
  // posix_spawn returns.
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  // The child wrote through a duplicate of this descriptor, which shares its file offset, so
  // reading would otherwise begin at the end of the output.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
  return text;
}

int TempFd() {
  char name[] = "/tmp/vendor-test-XXXXXX";
  const int fd = mkstemp(name);
  // The name goes at once, but the data lives until the last descriptor is closed, so nothing is
  // left behind even if a test crashes.
  unlink(name);
  return fd;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& args) {
  ToolResult result;
  // Files rather than pipes let the child write any amount to either stream while the parent just
  // waits; a full pipe would block both.
  const int out = TempFd(), err = TempFd();
  const pid_t pid = Spawn(args, out, err);
  int status = 0;
  // A tool that failed to start or was ended by a signal leaves exitCode at -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  result.out = ReadAll(out);
  result.err = ReadAll(err);
  close(out);
  close(err);
  return result;
}

void WriteTree(const std::string& root, const Tree& tree) {
  for (const auto& [name, content] : tree) {
    if (name.back() == '/') {
      CreateFoldersAlongPath(root + name);
    } else {
      CreateFoldersAlongPath(GetFolderPart(root + name));
      WriteFile(root + name, content);
    }
  }
}

// Walks the folders with a work list instead of recursion. Each pending entry is "" or ends in
// "/", so a file "b" in "a/" gets the key "a/b".
Tree ReadTree(const std::string& root) {
  Tree tree;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    DIR* dir = opendir((root + relative).c_str());
    if (!dir) continue;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      // lstat looks at a link itself, so links to folders are not entered and cannot lead the walk
      // in a circle.
      lstat((root + relative + name).c_str(), &st);
      if (S_ISDIR(st.st_mode)) {
        tree[relative + name + "/"] = "";
        pending.push_back(relative + name + "/");
      } else if (S_ISREG(st.st_mode)) {
        tree[relative + name] = ReadFile(root + relative + name);
      } else {
        tree["@" + relative + name] = "";
      }
    }
    closedir(dir);
  }
  return tree;
}

void CopyTree(const std::string& from, const std::string& to) {
  for (const auto& [name, content] : ReadTree(from)) {
    if (name[0] == '@') continue;
    if (name.back() == '/') {
      CreateFoldersAlongPath(to + name);
    } else {
      CreateFoldersAlongPath(GetFolderPart(to + name));
      WriteFile(to + name, content);
    }
  }
}

ServeProcess::ServeProcess(const std::string& releaseDir, const std::vector<std::string>& extra) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  const int err = TempFd();
  std::vector<std::string> args = {"serve", releaseDir, "--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  m_pid = Spawn(args, pipeFds[1], err);
  close(err);
  // With the parent's write end closed, reads report end of file once the server is gone;
  // otherwise the loop in Stop would never finish.
  close(pipeFds[1]);
  m_out = pipeFds[0];
  if (m_pid <= 0) return;
  // The first line names the address once the port is bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (m_output.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // Waiting at most 200 ms at a time lets the loop check the deadline even if the server stays
    // silent.
    pollfd fd{m_out, POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(m_out, buffer, sizeof(buffer));
    if (n <= 0) break;
    m_output.append(buffer, n);
  }
  const std::size_t at = m_output.find(" at ");
  const std::size_t end = m_output.find('\n');
  if (at != std::string::npos && end != std::string::npos && at < end) {
    m_url = m_output.substr(at + 4, end - at - 4);
  }
}

// Can be called repeatedly: later calls, such as the destructor's, find no process or pipe, return
// -1 and still hand out the collected output.
int ServeProcess::Stop(std::string* output) {
  int code = -1;
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status = 0;
    if (waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status)) code = WEXITSTATUS(status);
    m_pid = -1;
  }
  if (m_out >= 0) {
    char buffer[4096];
    // Collects what was printed after the address line, up to the end of file that follows the
    // server's exit.
    for (ssize_t n; (n = read(m_out, buffer, sizeof(buffer))) > 0;) m_output.append(buffer, n);
    close(m_out);
    m_out = -1;
  }
  if (output) *output = m_output;
  return code;
}

ServeProcess::~ServeProcess() { Stop(); }

SigningFiles MakeSigningFiles(const std::string& folder) {
  const TestCa& ca = TestCa::Shared();
  SigningFiles files{folder + "ca.pem", folder + "signer.key", folder + "signer.pem",
                     folder + "other.key", folder + "other.pem"};
  if (!ca.WriteCertPem(files.caCert) ||
      !TestCa::WritePem(ca.IssueSigningCert("codeSigning"), files.key, files.cert) ||
      !TestCa::WritePem(ca.IssueSigningCert("serverAuth"), files.otherKey, files.otherCert)) {
    throw std::runtime_error("cannot write the signing files");
  }
  return files;
}

void UseTrustStore(const std::string& folder, const std::string& caCertPath) {
  const std::string settingsFile = folder + "liveupdate.ini";
  WriteFile(settingsFile, "trust_store=" + caCertPath +
                              "\ntrusted_signers=" + TestCa::Shared().Fingerprint() + "\n");
  // Changes this process's environment, which Spawn passes on, so tools started later use the same
  // file; the reload applies it to code running inside the test itself.
  setenv("LIVEUPDATE_SETTINGS", settingsFile.c_str(), 1);
  settings::Reload();
}
