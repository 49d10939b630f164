#include "app/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace haldwick {
namespace {

std::string Joined(const std::vector<const char*>& args) {
  std::string text;
  for (const char* arg : args) text += std::string(text.empty() ? "" : " ") + "[" + arg + "]";
  return text;
}

TEST(CommandLineTest, ParseCommandLineReadsTheSharedOptionsAndTheProgramsFlags) {
  // haldwickd reads with its own flag and refuses others. The window has no
  // flag of its own; it reads first passing others over, then, once Qt has
  // taken its options, refusing them.
  enum Reader { kDaemon, kWindow, kWindowStrict };
  struct Row {
    std::vector<const char*> args;  // after the program's name
    Reader reader;
    std::optional<std::string> home;
    bool help;
    bool version;
    std::vector<std::string> flags;
    const char* error;
  };
  const Row rows[] = {
      {{}, kDaemon, std::nullopt, false, false, {}, ""},
      {{"--home", "/srv/mail"}, kDaemon, "/srv/mail", false, false, {}, ""},
      {{"--home=/srv/mail"}, kDaemon, "/srv/mail", false, false, {}, ""},
      {{"--home=a=b c"}, kDaemon, "a=b c", false, false, {}, ""},
      // The value is taken as it stands, even when it looks like an option.
      {{"--home", "--help"}, kDaemon, "--help", false, false, {}, ""},
      {{"--home", "/a", "--home=/b"}, kDaemon, "/b", false, false, {}, ""},
      {{"--home"}, kDaemon, std::nullopt, false, false, {}, "--home needs a directory"},
      {{"--home", ""}, kDaemon, std::nullopt, false, false, {}, "--home needs a directory"},
      {{"--home="}, kDaemon, std::nullopt, false, false, {}, "--home needs a directory"},
      {{"--home"}, kWindow, std::nullopt, false, false, {}, "--home needs a directory"},
      {{"--help"}, kDaemon, std::nullopt, true, false, {}, ""},
      {{"-h", "--version"}, kDaemon, std::nullopt, true, true, {}, ""},
      {{"--receive-once", "--home", "/x"}, kDaemon, "/x", false, false, {"--receive-once"}, ""},
      {{"--bogus"}, kDaemon, std::nullopt, false, false, {}, "unknown argument: --bogus"},
      {{"--homes"}, kDaemon, std::nullopt, false, false, {}, "unknown argument: --homes"},
      {{"-home=/x"}, kDaemon, std::nullopt, false, false, {}, "unknown argument: -home=/x"},
      {{"--HELP"}, kDaemon, std::nullopt, false, false, {}, "unknown argument: --HELP"},
      // Reading stops at the first fault.
      {{"--bogus", "--help"}, kDaemon, std::nullopt, false, false, {}, "unknown argument: --bogus"},
      {{"--version", "x", "--home"}, kDaemon, std::nullopt, false, true, {}, "unknown argument: x"},
      // A toolkit's options are passed over until the toolkit has taken them.
      {{"-platform", "offscreen", "--version"}, kWindow, std::nullopt, false, true, {}, ""},
      {{"-style=fusion", "--home=/y", "--bogus"}, kWindow, "/y", false, false, {}, ""},
      // A flag of the other program is not one of ours.
      {{"--receive-once"}, kWindow, std::nullopt, false, false, {}, ""},
      {{"--receive-once"},
       kWindowStrict,
       std::nullopt,
       false,
       false,
       {},
       "unknown argument: --receive-once"},
  };
  for (const Row& row : rows) {
    std::vector<const char*> argv = {"haldwickd"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const int argc = static_cast<int>(argv.size());
    const CommandLine line =
        row.reader == kDaemon
            ? ParseCommandLine(argc, argv.data(), {"--receive-once"}, OtherArguments::kRefuse)
            : ParseCommandLine(
                  argc, argv.data(), {},
                  row.reader == kWindow ? OtherArguments::kPassOver : OtherArguments::kRefuse);
    const std::string name = Joined(row.args);
    EXPECT_EQ(line.home, row.home) << name;
    EXPECT_EQ(line.help, row.help) << name;
    EXPECT_EQ(line.version, row.version) << name;
    EXPECT_EQ(line.flags, row.flags) << name;
    EXPECT_EQ(line.error, row.error) << name;
    EXPECT_EQ(line.Has("--receive-once"), !row.flags.empty()) << name;
  }
}

}  // namespace
}  // namespace haldwick
