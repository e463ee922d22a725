#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "command.h"
#include "tavcommon/platform/program_arguments.h"

namespace {

struct Entry {
  std::string usage;
  CommandFunction run;
};

// A static inside a function is built on first use, so registrations in other source files work
// whatever the order in which globals are initialised.
std::map<std::string, Entry>& Commands() {
  static std::map<std::string, Entry> commands;
  return commands;
}

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: liveupdate-tool COMMAND [ARGS]\n\ncommands:\n");
  for (const auto& [name, entry] : Commands()) {
    std::fprintf(out, "  %s %s\n", name.c_str(), entry.usage.c_str());
  }
}

}  // namespace

CommandRegistration::CommandRegistration(const char* name, const char* usage,
                                         CommandFunction run) {
  // A second registration under the same name replaces the first.
  Commands()[name] = {usage, run};
}

int Fail(const std::string& reason) {
  std::fprintf(stderr, "liveupdate-tool: %s\n", reason.c_str());
  return 1;
}

bool ParseCount(const std::string& text, unsigned long long& value) {
  // strtoull would accept leading blanks and a sign, so only digits are let through.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull sets errno on overflow but does not clear it on success.
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = ProgramArguments(argc, argv);
  if (arguments.size() < 2) {
    PrintUsage(stderr);
    return 1;
  }
  const std::string& name = arguments[1];
  if (name == "help" || name == "--help" || name == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  auto it = Commands().find(name);
  if (it == Commands().end()) return Fail("unknown command '" + name + "' (see 'liveupdate-tool help')");
  return it->second.run(Arguments(arguments.begin() + 2, arguments.end()));
}
