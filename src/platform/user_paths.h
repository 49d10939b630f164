// The current user's places and private files: the running executable, the
// home directory, environment variables, and files only the user may read.
#ifndef HALDWICK_PLATFORM_USER_PATHS_H_
#define HALDWICK_PLATFORM_USER_PATHS_H_

#include <optional>
#include <string>
#include <string_view>

namespace haldwick {

// The full path of the running executable, or "" when it cannot be found.
std::string ExecutablePath();

// Whether the executable's own directory is always the application
// directory: on Windows, where a program keeps its files beside itself. On
// POSIX it is only when it already holds them (a portable install).
bool ExecutableDirIsAlwaysAppDir();

// The value of an environment variable; nullopt when unset.
std::optional<std::string> EnvironmentVariable(const char* name);

// Sets (or, with nullopt, removes) an environment variable. Not
// thread-safe: for start-up and tests only.
void SetEnvironmentVariable(const char* name, const std::optional<std::string>& value);

// $HOME when set and not empty, else the home directory of the current user
// account, else "".
std::string HomeDirectory();

// Creates `path` and any missing parents, each new level with mode 0700
// whatever the umask.
// True when the directory exists afterwards.
bool CreateDirectories(const std::string& path);

// Sets the permission bits of `path` (e.g. 0700). True on success.
bool SetFileMode(const std::string& path, int mode);

// The permission bits of `path` (mode & 07777), or -1 when it does not
// exist. Symbolic links are not followed.
int FileMode(const std::string& path);

enum class CreateOnceStatus { kCreated, kExists, kFailed };

// Creates `path` holding `contents`, readable and writable by the user only
// (0600), unless it exists already. The file appears whole or not at all:
// it is written and flushed under a temporary name and then linked into
// place, which fails when another process created it first (kExists).
CreateOnceStatus CreatePrivateFileOnce(const std::string& path, std::string_view contents);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_USER_PATHS_H_
