// Plain file operations on the host's paths.
#ifndef HALDWICK_PLATFORM_FILE_H_
#define HALDWICK_PLATFORM_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace haldwick {

inline constexpr char kPathSeparator = '/';

// dir + separator + name.
std::string JoinPath(std::string_view dir, std::string_view name);

enum class ReadStatus { kOk, kOpenFailed, kReadFailed };

// Reads the whole file into `contents`. Only a regular file opens: a
// directory, FIFO or device under the name is kOpenFailed.
ReadStatus ReadWholeFile(const std::string& path, std::string* contents);

// The file's length in bytes, or -1 when it does not exist or is not a
// regular file. Does not open the file, so nobody is locked out.
std::int64_t FileLength(const std::string& path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates one level; true when the directory exists afterwards.
bool CreateDirectory(const std::string& path);
bool RemoveFile(const std::string& path);

// A file opened for writing: created, or truncated when it exists.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool OpenForCreate(const std::string& path);
  // One write of exactly data.size() bytes; a short write is a failure.
  bool Write(std::string_view data);
  // Flushes the file's contents to the disk.
  bool Sync();
  bool Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Flushes a directory's entries (a rename or create) to the disk.
bool SyncDirectory(const std::string& dir);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_FILE_H_
