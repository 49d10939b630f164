#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/failure_reason.h"
#include "platform/file_os.h"

namespace haldwick {

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string NativePath(std::string_view path) { return std::string(path); }

namespace {

// A regular file read-only. O_NONBLOCK keeps a FIFO placed under the name
// from blocking the open; anything but a regular file (a directory, a
// device) counts as not openable.
int OpenRegular(const std::string& path, struct stat* st) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

namespace file_os {

int OpenRegularFile(const std::string& path, std::int64_t* length) {
  struct stat st;
  const int fd = OpenRegular(path, &st);
  if (fd >= 0) *length = static_cast<std::int64_t>(st.st_size);
  return fd;
}

int OpenMeasuredFile(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

long ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

void CloseDescriptor(int fd) noexcept { ::close(fd); }

// Names are looked up from the directory's descriptor, which saves walking
// the directory's own path again for every file. dir + "/" + "/x" is dir/x,
// so leading separators of a name are dropped rather than read as an
// absolute path.
DirectoryLengths::DirectoryLengths(const std::string& dir)
    : dir_(dir),
      dir_fd_(::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

DirectoryLengths::~DirectoryLengths() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::int64_t DirectoryLengths::Of(const std::string& name) const {
  struct stat st;
  const char* relative =
      name.c_str() + std::min(name.find_first_not_of(kPathSeparator), name.size());
  const int r = dir_fd_ >= 0 && *relative != '\0' ? ::fstatat(dir_fd_, relative, &st, 0)
                                                  : ::stat(JoinPath(dir_, name).c_str(), &st);
  return r == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

}  // namespace file_os

std::int64_t FileLength(const std::string& path) {
  // stat() alone: STAT measures every message of a mailbox, and opening each
  // file costs twice as much. It never blocks on a FIFO either.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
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

bool ListNames(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    RecordSystemFailure(errno);
    return false;
  }
  errno = 0;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // A link that leads nowhere is what a look-up of the name finds: nothing.
    // Only links cost a look-up of their own.
    struct stat st;
    if ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) &&
        ::stat(JoinPath(dir, name).c_str(), &st) != 0 && errno == ENOENT) {
      errno = 0;
      continue;
    }
    names->emplace_back(name);
  }
  const int failure = errno;
  ::closedir(d);
  if (failure != 0) {
    RecordSystemFailure(failure);
    return false;
  }
  return true;
}

std::string FileNameKey(std::string_view name) { return std::string(name); }

namespace file_os {

bool SyncFileContents(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    RecordSystemFailure(errno);
    return false;
  }
  const bool ok = ::fdatasync(fd) == 0;
  if (!ok) RecordSystemFailure(errno);
  ::close(fd);
  return ok;
}

}  // namespace file_os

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
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  RecordSystemFailure(errno);
  return false;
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
  if (fd < 0) {
    RecordSystemFailure(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    RecordSystemFailure(EISDIR);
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

void OutputFile::StartWriteBack() {
#ifdef __linux__
  // Write-back of every file of a batch under way before the first is
  // waited for: the file system then commits their blocks together.
  if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool OutputFile::Close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  fd_ = -1;
  if (r != 0) RecordSystemFailure(errno);
  return r == 0;
}

bool SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    RecordSystemFailure(errno);
    return false;
  }
  bool ok = ::fsync(fd) == 0;
  if (!ok) RecordSystemFailure(errno);
  ::close(fd);
  return ok;
}

}  // namespace haldwick
