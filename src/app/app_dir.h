// The application directory: where Haldwick.INI, the list files, the error
// log and the mailbox directory live.
#ifndef HALDWICK_APP_APP_DIR_H_
#define HALDWICK_APP_APP_DIR_H_

#include <optional>
#include <string>
#include <string_view>

namespace haldwick {

// The directory part of `executable_path`, without a trailing separator; a
// file in the root gives "" so that joined paths read "/Haldwick.INI".
// Pure; any thread.
std::string GetAppDir(std::string_view executable_path);

// The directory of the running executable (GetAppDir of its full path), or
// nullopt when that path cannot be found out. Any thread.
std::optional<std::string> ExecutableAppDir();

// Where haldwickd and the window keep their files, in this order:
// 1. `home_arg` (the --home DIR option) when given, without trailing
//    separators, created when it does not exist;
// 2. the executable's directory: on Windows always, elsewhere when it
//    already holds Haldwick.INI or MailBox2 (a portable install);
// 3. $XDG_DATA_HOME/haldwick, else ~/.local/share/haldwick, created (mode
//    0700, with any missing parents) when it does not exist.
// Throws MError "Application Directory Error." when the chosen directory
// neither exists nor can be created (or no home directory is known for 3).
// With `create` false nothing is created: the directory that a start would
// use is named, for --help, which must leave the disk as it was.
std::string ResolveAppDir(const std::optional<std::string>& home_arg, bool create = true);

// The same rule with its inputs given, for tests and for callers that know
// them: `executable_dir` as from ExecutableAppDir, `data_home` the value of
// $XDG_DATA_HOME ("" when unset; a relative value is ignored) and `home`
// the home directory ("" when unknown).
std::string ResolveAppDirFrom(const std::optional<std::string>& home_arg,
                              const std::optional<std::string>& executable_dir,
                              const std::string& data_home, const std::string& home,
                              bool create = true);

}  // namespace haldwick

#endif  // HALDWICK_APP_APP_DIR_H_
