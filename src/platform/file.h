// Plain file operations on the host's paths.
#ifndef HALDWICK_PLATFORM_FILE_H_
#define HALDWICK_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace haldwick {

inline constexpr char kPathSeparator = '/';

// Everything this program creates is private to the user, whatever the
// umask: mail, lists and settings are nobody else's to read.
inline constexpr int kPrivateFileMode = 0600;
inline constexpr int kPrivateDirectoryMode = 0700;

// dir + separator + name.
std::string JoinPath(std::string_view dir, std::string_view name);

// Whether `path` names the same place from any working directory: "/x" on
// POSIX; "C:/x", "C:\x" or a "//server/share" path on Windows.
bool IsAbsolutePath(std::string_view path);

// `path` as the system's users write it, for texts that show one: on
// Windows with backslashes ("C:\Haldwick"), elsewhere unchanged.
std::string NativePath(std::string_view path);

enum class ReadStatus { kOk, kOpenFailed, kReadFailed };

// Reads the whole file into `contents`. Only a regular file opens: a
// directory, FIFO or device under the name is kOpenFailed.
ReadStatus ReadWholeFile(const std::string& path, std::string* contents);

// The file's length in bytes, or -1 when it does not exist or is not a
// regular file. Does not open the file, so nobody is locked out.
std::int64_t FileLength(const std::string& path);

// FileLength of each of `names` in the directory `dir` (dir + separator +
// name), by up to `threads` threads at once: the kernel answers lookups in
// one directory in parallel, and a large mailbox has many files to measure.
// Runs on the calling thread alone when no thread can be started.
std::vector<std::int64_t> FileLengthsIn(const std::string& dir,
                                        const std::vector<const std::string*>& names,
                                        unsigned threads);
// The same over views of the names.
std::vector<std::int64_t> FileLengthsOf(const std::string& dir,
                                        const std::vector<std::string_view>& names,
                                        unsigned threads);

bool FileExists(const std::string& path);
// True only when the name is known to be absent (it, or a folder on its way,
// does not exist); false when something is there or the system cannot tell,
// for instance for lack of permission.
bool FileMissing(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates one level, kPrivateDirectoryMode when new; an existing directory
// keeps its mode. True when the directory exists afterwards.
bool CreateDirectory(const std::string& path);
// True when the directory (or what a link under the name leads to) can be
// listed or entered by users other than its owner.
bool DirectoryOpenToOthers(const std::string& path);
bool RemoveFile(const std::string& path);
// The names of the regular files directly in `dir`, sorted. False when the
// directory cannot be read.
bool ListFiles(const std::string& dir, std::vector<std::string>* names);
// The name of every entry directly in `dir`, of any kind (files, folders,
// links), in no order: one listing, where a look-up per name costs a system
// call each. A link that leads nowhere is left out, as a look-up of its name
// would find nothing. False when the directory cannot be read.
bool ListNames(const std::string& dir, std::vector<std::string>* names);
// The form in which the system compares names within one directory: two
// names are one entry when their keys are equal. Windows ignores the case
// of letters (ASCII's here; its own table covers more).
std::string FileNameKey(std::string_view name);
// Flushes the contents of the closed files `paths` to the disk, and what it
// takes to read them back, from several threads at once, so that the file
// system can commit them together rather than one after another. False when
// one of them fails (the others may be flushed or not).
bool SyncFiles(const std::vector<std::string>& paths);
// Renames `from` to `to`, replacing a file at `to` in one step.
bool RenameFile(const std::string& from, const std::string& to);

// The absolute path of `path` with every link resolved, or "" when it
// cannot be resolved (it is missing, say).
std::string ResolvedPath(const std::string& path);

// Gives `to` the permission bits of `from` (what a link leads to), or
// kPrivateFileMode when `from` is missing.
void CopyFileMode(const std::string& from, const std::string& to);

// A file opened for writing. A new file gets kPrivateFileMode; an existing
// one keeps its mode.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Created, or truncated when it exists.
  bool OpenForCreate(const std::string& path);
  // Created when missing; every Write then goes to the end of the file, also
  // against another writer. Only a regular file opens (not a FIFO, which
  // would block, nor a directory).
  bool OpenForAppend(const std::string& path);
  // The file's length now, or -1.
  std::int64_t Length() const;
  // The last byte of a file opened for appending, or -1 when it is empty or
  // cannot be read.
  int LastByte() const;
  // Removes whatever file is under the name and creates a new one that only
  // the owner may read or write (0600, whatever the umask): a file another
  // user prepared there is never written into.
  bool CreatePrivate(const std::string& path);
  // One write of exactly data.size() bytes; a short write is a failure.
  bool Write(std::string_view data);
  // Flushes the file's contents to the disk.
  bool Sync();
  // Starts writing the contents out without waiting for the disk, so that a
  // later SyncFiles finds them on their way. Promises nothing by itself.
  void StartWriteBack();
  bool Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A regular file opened for reading from its start.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // False when it does not open or is not a regular file.
  bool Open(const std::string& path);
  // Open for a file whose length the caller measured (a regular file of
  // `length` bytes then): saves asking the system again. A file replaced
  // meanwhile by something else fails at its first read, or reads empty.
  bool OpenMeasured(const std::string& path, std::int64_t length);
  // The file's length when it was opened.
  std::int64_t length() const { return length_; }
  // Reads up to `size` bytes: the count, 0 at the end, -1 on failure.
  long Read(char* buffer, std::size_t size);
  // Appends the next bytes of the file to `out`, at most `limit` of them,
  // read straight into its storage; fewer only at the end of the file.
  // Returns how many, or -1 when a read failed (`out` then holds what was
  // read before).
  std::int64_t AppendTo(std::string* out, std::size_t limit);
  void Close() noexcept;

 private:
  int fd_ = -1;
  std::int64_t length_ = 0;
  std::int64_t position_ = 0;
};

// Flushes a directory's entries (a rename or create) to the disk.
bool SyncDirectory(const std::string& dir);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_FILE_H_
