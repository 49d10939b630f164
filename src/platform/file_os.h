// The system calls behind file.cc, internal to the platform layer: each
// system's file_<os>.cc defines them, and file.cc writes the rest once.
#ifndef HALDWICK_PLATFORM_FILE_OS_H_
#define HALDWICK_PLATFORM_FILE_OS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace haldwick::file_os {

// Opens a regular file read-only and sets `length`; -1 when it does not
// open or is something else (a directory, a device, a FIFO), which must
// not block the open.
int OpenRegularFile(const std::string& path, std::int64_t* length);
// Opens read-only a file that was found to be a regular one a moment ago,
// without asking again where the system lets it (-1 when it does not open);
// it must not block the open all the same.
int OpenMeasuredFile(const std::string& path);
// Reads up to `size` bytes from `fd`: the count, 0 at the end, -1 on a
// failure (an interrupted read is tried again).
long ReadSome(int fd, char* buffer, std::size_t size);
void CloseDescriptor(int fd) noexcept;
// Flushes the contents of the closed file at `path` to the disk, and what
// it takes to read them back; records the reason of a failure for this
// thread. Any thread.
bool SyncFileContents(const std::string& path);

// Measures the files of one directory, from any number of threads at once.
class DirectoryLengths {
 public:
  explicit DirectoryLengths(const std::string& dir);
  ~DirectoryLengths();
  DirectoryLengths(const DirectoryLengths&) = delete;
  DirectoryLengths& operator=(const DirectoryLengths&) = delete;

  // The length of the regular file `name` (leading separators dropped:
  // never an absolute path) in the directory, or -1.
  std::int64_t Of(const std::string& name) const;

 private:
  std::string dir_;
  int dir_fd_ = -1;  // POSIX: the directory, open for lookups relative to it
};

}  // namespace haldwick::file_os

#endif  // HALDWICK_PLATFORM_FILE_OS_H_
