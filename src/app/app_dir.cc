/*
 * Chooses the directory for the program's files and, when asked, creates it. ResolveAppDir
 * collects the inputs from the process and its environment and hands them to ResolveAppDirFrom,
 * which takes the first candidate that fits or throws MError. Nothing is cached, so each call
 * looks at the environment and the disk again.
 */
#include "app/app_dir.h"

#include "platform/error.h"
#include "platform/file.h"
#include "platform/user_paths.h"

namespace haldwick {
namespace {

constexpr char kSettingsFile[] = "Haldwick.INI";
constexpr char kMailBoxDir[] = "MailBox2";
constexpr char kDataDirName[] = "haldwick";

// With '/' as the separator, "/data//" becomes "/data" and a lone "/" becomes "".
std::string WithoutTrailingSeparators(std::string_view path) {
  while (!path.empty() && path.back() == kPathSeparator) path.remove_suffix(1);
  return std::string(path);
}

std::string CreatedOrThrow(std::string dir, bool create) {
  if (create && !CreateDirectories(dir)) throw MError("Application Directory Error.");
  return dir;
}

}  // namespace

std::string GetAppDir(std::string_view executable_path) {
  std::string_view::size_type slash = executable_path.rfind(kPathSeparator);
  // A bare file name has no directory part; without this test, substr(0, npos) would return the
  // name itself as the directory.
  if (slash == std::string_view::npos) return "";
  // "/haldwickd" gives "", so that joined paths read "/Haldwick.INI".
  return WithoutTrailingSeparators(executable_path.substr(0, slash));
}

std::optional<std::string> ExecutableAppDir() {
  std::string path = ExecutablePath();
  if (path.empty()) return std::nullopt;
  return GetAppDir(path);
}

std::string ResolveAppDirFrom(const std::optional<std::string>& home_arg,
                              const std::optional<std::string>& executable_dir,
                              const std::string& data_home, const std::string& home, bool create) {
  if (home_arg) {
    // An empty DIR would silently mean the root.
    if (home_arg->empty()) throw MError("Application Directory Error.");
    return CreatedOrThrow(WithoutTrailingSeparators(*home_arg), create);
  }
  // Only nullopt skips this step: a directory of "" still counts as known. The result is returned
  // as it stands, with no attempt to create it.
  if (executable_dir && (ExecutableDirIsAlwaysAppDir() ||
                         FileExists(JoinPath(*executable_dir, kSettingsFile)) ||
                         DirectoryExists(JoinPath(*executable_dir, kMailBoxDir)))) {
    return *executable_dir;
  }
  // A relative value would depend on the current directory, so it falls through to the home
  // directory.
  if (IsAbsolutePath(data_home)) {
    return CreatedOrThrow(JoinPath(WithoutTrailingSeparators(data_home), kDataDirName), create);
  }
  if (home.empty()) throw MError("Application Directory Error.");
  return CreatedOrThrow(
      JoinPath(JoinPath(JoinPath(WithoutTrailingSeparators(home), ".local"), "share"),
               kDataDirName),
      create);
}

std::string ResolveAppDir(const std::optional<std::string>& home_arg, bool create) {
  return ResolveAppDirFrom(home_arg, ExecutableAppDir(),
                           EnvironmentVariable("XDG_DATA_HOME").value_or(""), HomeDirectory(),
                           create);
}

}  // namespace haldwick
