#include "platform/file.h"

#include "platform/failure_reason.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace haldwick {

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  path.push_back(kPathSeparator);
  path.append(name);
  return path;
}

namespace {

// Opens a regular file read-only, or returns -1. O_NONBLOCK keeps a FIFO
// placed under the name from blocking the open; anything but a regular file
// (a directory, a device) counts as not openable.
int OpenRegularFile(const std::string& path, struct stat* st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ReadStatus ReadWholeFile(const std::string& path, std::string* contents) {
  contents->clear();
  struct stat st;
  int fd = OpenRegularFile(path, &st);
  if (fd < 0) return ReadStatus::kOpenFailed;
  if (st.st_size > 0) contents->reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadStatus::kReadFailed;
    }
    if (n == 0) break;
    contents->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadStatus::kOk;
}

std::int64_t FileLength(const std::string& path) {
  // stat() alone: STAT measures every message of a mailbox, and opening each
  // file costs twice as much. It never blocks on a FIFO either.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

std::vector<std::int64_t> FileLengthsIn(const std::string& dir,
                                        const std::vector<const std::string*>& names,
                                        unsigned threads) {
  std::vector<std::int64_t> lengths(names.size(), -1);
  // Names are looked up from the directory's descriptor, which saves walking
  // the directory's own path again for every file. dir + "/" + "/x" is
  // dir/x, so leading separators of a name are dropped rather than read as
  // an absolute path.
  const int dir_fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto measure = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      struct stat st;
      const std::string& name = *names[i];
      const char* relative =
          name.c_str() + std::min(name.find_first_not_of(kPathSeparator), name.size());
      const int r = dir_fd >= 0 && *relative != '\0' ? ::fstatat(dir_fd, relative, &st, 0)
                                                     : ::stat(JoinPath(dir, name).c_str(), &st);
      if (r == 0 && S_ISREG(st.st_mode)) lengths[i] = static_cast<std::int64_t>(st.st_size);
    }
  };
  const std::size_t count = names.size();
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, count));
  std::vector<std::thread> helpers;
  std::size_t done_by_helpers = 0;  // parts 1 .. parts - 1 run on helpers
  for (std::size_t part = 1; part < parts; ++part) {
    try {
      helpers.emplace_back(measure, count * part / parts, count * (part + 1) / parts);
      done_by_helpers = part;
    } catch (const std::system_error&) {
      break;
    }
  }
  measure(0, count / parts);
  // Parts whose thread could not start are measured here.
  measure(count * (done_by_helpers + 1) / parts, count);
  for (std::thread& helper : helpers) helper.join();
  if (dir_fd >= 0) ::close(dir_fd);
  return lengths;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileMissing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), kPrivateDirectoryMode) == 0) {
    // The umask may have taken bits of the owner's own.
    return ::chmod(path.c_str(), kPrivateDirectoryMode) == 0;
  }
  return errno == EEXIST && DirectoryExists(path);
}

bool DirectoryOpenToOthers(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         (st.st_mode & (S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH)) != 0;
}

bool ListFiles(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (const struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::lstat(JoinPath(dir, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names->push_back(std::move(name));
    }
  }
  ::closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string ResolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

void CopyFileMode(const std::string& from, const std::string& to) {
  struct stat st;
  ::chmod(to.c_str(), ::stat(from.c_str(), &st) == 0 ? st.st_mode & 07777 : kPrivateFileMode);
}

namespace {

// Opens `path` with `flags`, creating it private when it is missing. An
// existing file is opened as it is, so it keeps its mode; a new one is set to
// kPrivateFileMode, whatever the umask took away.
int OpenCreatingPrivate(const std::string& path, int flags) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0) {
      if (::fchmod(fd, kPrivateFileMode) == 0) return fd;
      ::close(fd);
      ::unlink(path.c_str());
      return -1;
    }
    if (errno != EEXIST) return -1;
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Removed between the two opens: create it after all.
  }
  return -1;
}

}  // namespace

OutputFile::~OutputFile() { Close(); }

bool OutputFile::OpenForCreate(const std::string& path) {
  Close();
  fd_ = OpenCreatingPrivate(path, O_WRONLY | O_TRUNC);
  if (fd_ < 0) RecordSystemFailure(errno);
  return fd_ >= 0;
}

bool OutputFile::OpenForAppend(const std::string& path) {
  Close();
  // O_NONBLOCK: a FIFO under the name must not hold the open; it is refused
  // below, like anything else that is no regular file.
  int fd = OpenCreatingPrivate(path, O_RDWR | O_APPEND | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

std::int64_t OutputFile::Length() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

int OutputFile::LastByte() const {
  std::int64_t length = Length();
  if (length <= 0) return -1;
  unsigned char byte;
  ssize_t n;
  do {
    n = ::pread(fd_, &byte, 1, static_cast<off_t>(length - 1));
  } while (n < 0 && errno == EINTR);
  return n == 1 ? byte : -1;
}

bool OutputFile::CreatePrivate(const std::string& path) {
  Close();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  fd_ =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd_ < 0) return false;
  // A umask such as 0200 could leave it read-only for its owner.
  if (::fchmod(fd_, kPrivateFileMode) != 0) {
    Close();
    return false;
  }
  return true;
}

bool OutputFile::Write(std::string_view data) {
  if (fd_ < 0) return false;
  // One logical write; a signal can split it, so continue after EINTR.
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      RecordSystemFailure(errno);
      return false;
    }
    if (n == 0) {
      RecordSystemFailure(ENOSPC);  // nothing taken: the file system is full
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool OutputFile::Sync() {
  if (fd_ < 0) return false;
  if (::fsync(fd_) == 0) return true;
  RecordSystemFailure(errno);
  return false;
}

bool OutputFile::Close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  fd_ = -1;
  if (r != 0) RecordSystemFailure(errno);
  return r == 0;
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path) {
  Close();
  struct stat st;
  fd_ = OpenRegularFile(path, &st);
  length_ = fd_ >= 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  position_ = 0;
  return fd_ >= 0;
}

long InputFile::Read(char* buffer, std::size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) {
      position_ += n;
      return static_cast<long>(n);
    }
    if (errno != EINTR) return -1;
  }
}

std::int64_t InputFile::AppendTo(std::string* out, std::size_t limit) {
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n;
    if (position_ < length_) {
      // The rest by the length at open goes straight into the string.
      const std::size_t room = std::min(limit - got, static_cast<std::size_t>(length_ - position_));
      const std::size_t at = out->size();
      out->resize(at + room);
      do {
        n = ::read(fd_, out->data() + at, room);
      } while (n < 0 && errno == EINTR);
      out->resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    } else {
      // Past that length only a file that has grown has more; a small
      // buffer finds out without growing the string first.
      char more[4096];
      do {
        n = ::read(fd_, more, std::min(limit - got, sizeof(more)));
      } while (n < 0 && errno == EINTR);
      if (n > 0) out->append(more, static_cast<std::size_t>(n));
    }
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    position_ += n;
  }
  return static_cast<std::int64_t>(got);
}

void InputFile::Close() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

bool SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace haldwick
