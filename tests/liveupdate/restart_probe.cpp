// A stand-in for a product's program: each start appends a line to the file named by
// QUARLO_PROBE_LOG, so that a test can see that the updater restarted the product, and whether
// a copy journal (a half-done copy) lay in the program's folder when it started.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const char* log = std::getenv("QUARLO_PROBE_LOG");
  if (!log) return 1;
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "";
  folder = folder.substr(0, folder.rfind('/') + 1);
  const bool journal = access((folder + ".postupdate-journal").c_str(), F_OK) == 0;
  std::FILE* file = std::fopen(log, "a");
  if (!file) return 1;
  std::fputs(journal ? "started beside a copy journal\n" : "started\n", file);
  std::fclose(file);
  return 0;
}
