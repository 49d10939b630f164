/*
 * Turns argv into a CommandLine and prints the version and directory texts. ParseCommandLine goes
 * left to right and stops at the first error, leaving what it had already read in place, so a
 * caller can find both help and error set.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cstdio>

#include "platform/file.h"
#include "product/application_title.h"

namespace haldwick {
namespace {

constexpr std::string_view kHomeOption = "--home";
constexpr std::string_view kHomeOptionWithValue = "--home=";

}  // namespace

bool CommandLine::Has(std::string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

void PrintVersion(std::string_view program) {
  std::printf("%.*s (%s)\n", static_cast<int>(program.size()), program.data(), kApplicationTitle);
}

void PrintAppDirInUse(const std::string& app_dir) {
  std::printf("\nApplication directory in use: %s\n", NativePath(app_dir).c_str());
}

CommandLine ParseCommandLine(int argc, const char* const* argv,
                             std::initializer_list<std::string_view> own_flags,
                             OtherArguments others) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == kHomeOption || arg.starts_with(kHomeOptionWithValue)) {
      std::string_view dir;
      if (arg == kHomeOption) {
        // The next argument is taken whatever it looks like: "--home --version" names a directory
        // "--version". When none follows, dir stays empty and fails below just as "--home=" does.
        if (i + 1 < argc) dir = argv[++i];
      } else {
        dir = arg.substr(kHomeOptionWithValue.size());
      }
      if (dir.empty()) {
        line.error = "--home needs a directory";
        return line;
      }
      // A repeated option overwrites the earlier one, so the last directory wins.
      line.home = std::string(dir);
    } else if (std::find(own_flags.begin(), own_flags.end(), arg) != own_flags.end()) {
      line.flags.emplace_back(arg);
    } else if (others == OtherArguments::kRefuse) {
      // Under any other setting of others, an unknown argument is skipped without a trace.
      line.error = "unknown argument: " + std::string(arg);
      return line;
    }
  }
  return line;
}

}  // namespace haldwick
