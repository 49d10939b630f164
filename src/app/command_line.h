// The command line that haldwick and haldwickd share:
//
//   --home DIR, --home=DIR   DIR (not empty) is the application directory
//   --help, -h               the program's usage text
//   --version                the program's name and application title
//
// Each program keeps its own usage text and may take flags of its own
// (haldwickd's --receive-once). The later of two --home options counts.
#ifndef HALDWICK_APP_COMMAND_LINE_H_
#define HALDWICK_APP_COMMAND_LINE_H_

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace haldwick {

// The exit codes both programs share.
inline constexpr int kExitFailure = 1;  // the start or the run failed
inline constexpr int kExitUsage = 2;    // the command line could not be read

// The answer to --version on standard output: "<program> (<application
// title>)" and a line end.
void PrintVersion(std::string_view program);

// The last part of the answer to --help, after the usage text: which
// application directory a start would use.
void PrintAppDirInUse(const std::string& app_dir);

// What to do with an argument that is neither ours nor the program's.
enum class OtherArguments {
  kRefuse,    // an error: "unknown argument: X"
  kPassOver,  // left alone, as a toolkit's own options are before it takes them
};

struct CommandLine {
  std::optional<std::string> home;
  bool help = false;
  bool version = false;
  std::vector<std::string> flags;  // the program's own flags given, in order
  // Not empty: the first fault ("--home needs a directory", "unknown
  // argument: --bogus"); the arguments after it were not read.
  std::string error;

  bool Has(std::string_view flag) const;
};

// Reads argv[1] to argv[argc - 1]. `own_flags` are the program's flags
// without a value ("--receive-once"). Never throws but for memory.
CommandLine ParseCommandLine(int argc, const char* const* argv,
                             std::initializer_list<std::string_view> own_flags = {},
                             OtherArguments others = OtherArguments::kRefuse);

}  // namespace haldwick

#endif  // HALDWICK_APP_COMMAND_LINE_H_
