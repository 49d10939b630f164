/*
 * Answers questions about the process's surroundings (its executable, environment and home
 * directory) and does the file work that needs POSIX calls. Failures come back as an empty string,
 * -1, false or a status, not as exceptions. CreatePrivateFileOnce builds on FileMode for its
 * existence tests and publishes a finished temporary file under the real name.
 */
#include "platform/user_paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file.h"

namespace haldwick {

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    // readlink cuts a long target without an error and adds no terminator, so a result that fills
    // the buffer may be incomplete. Only a shorter one is trusted; otherwise the buffer doubles
    // from 4096 bytes up to 1 MiB.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
    if (buffer.size() >= (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
}

bool ExecutableDirIsAlwaysAppDir() { return false; }

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnvironmentVariable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::string HomeDirectory() {
  std::optional<std::string> home = EnvironmentVariable("HOME");
  if (home && !home->empty()) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr || result->pw_dir == nullptr) {
    return "";
  }
  return result->pw_dir;
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return true;  // the root
  if (DirectoryExists(path)) return true;
  std::string::size_type slash = path.find_last_not_of(kPathSeparator);
  // Trailing separators are passed over before the parent is sought: for "/a/b//" the last other
  // character is at 3, the slash before it at 2, so the parent is "/a". For "/a" the slash is at 0
  // and the recursion stops.
  slash = slash == std::string::npos ? std::string::npos : path.rfind(kPathSeparator, slash);
  if (slash != std::string::npos && slash > 0 && !CreateDirectories(path.substr(0, slash))) {
    return false;
  }
  return CreateDirectory(path);
}

bool SetFileMode(const std::string& path, int mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

int FileMode(const std::string& path) {
  struct stat st;
  // lstat looks at a symbolic link itself, so even a dangling link counts as existing for
  // CreatePrivateFileOnce.
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

CreateOnceStatus CreatePrivateFileOnce(const std::string& path, std::string_view contents) {
  if (FileMode(path) >= 0) return CreateOnceStatus::kExists;
  std::string temp = path + ".new." + std::to_string(::getpid());
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return CreateOnceStatus::kFailed;
  bool ok = ::fchmod(fd, 0600) == 0;  // whatever the umask
  while (ok && !contents.empty()) {
    ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && ::fsync(fd) == 0;
  // close stands on the left so that it runs even after an earlier failure, and its own error
  // still counts.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return CreateOnceStatus::kFailed;
  }
  // link fails with EEXIST instead of replacing, so of several processes one wins, and the name
  // never shows a half-written file.
  int linked = ::link(temp.c_str(), path.c_str());
  // Saved now because the calls below may overwrite errno.
  int link_errno = errno;
  if (linked != 0 && link_errno != EEXIST && FileMode(path) < 0) {
    // A file system without hard links: a rename is the next best thing; it
    // only loses against another process creating the file at this moment.
    if (::rename(temp.c_str(), path.c_str()) == 0) {
      linked = 0;
    }
  }
  ::unlink(temp.c_str());
  if (linked != 0) {
    return link_errno == EEXIST ? CreateOnceStatus::kExists : CreateOnceStatus::kFailed;
  }
  std::string::size_type slash = path.rfind(kPathSeparator);
  SyncDirectory(slash == std::string::npos ? "." : path.substr(0, slash));
  return CreateOnceStatus::kCreated;
}

}  // namespace haldwick
