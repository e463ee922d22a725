// A stand-in for a product's program: each start appends a line to the file named by
// QUARLO_PROBE_LOG, so that a test can see that the updater restarted the product.
#include <cstdio>
#include <cstdlib>

int main() {
  const char* log = std::getenv("QUARLO_PROBE_LOG");
  if (!log) return 1;
  std::FILE* file = std::fopen(log, "a");
  if (!file) return 1;
  std::fputs("started\n", file);
  std::fclose(file);
  return 0;
}
