// The file operations that the mailbox's writers make, behind one small
// interface: creating, writing, flushing and closing a file, renaming,
// removing, listing, flushing a directory's entries, and reading back. The
// default forwards to platform/file.h on both systems. A crash test puts a
// file system of its own in its place (UseFileSystem) that remembers what
// was flushed and, at a simulated power cut, forgets the rest.
#ifndef HALDWICK_PLATFORM_FILE_SYSTEM_H_
#define HALDWICK_PLATFORM_FILE_SYSTEM_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace haldwick {

// One file open for writing.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // One write of exactly data.size() bytes; a short write is a failure.
  virtual bool Write(std::string_view data) = 0;
  // Flushes the file's contents to the disk.
  virtual bool Sync() = 0;
  // Starts the contents on their way to the disk without waiting, ahead of
  // a SyncFiles of many files. Promises nothing: not an operation of its own.
  virtual void StartSync() {}
  virtual bool Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Created, or truncated when it exists; null on failure.
  virtual std::unique_ptr<WritableFile> Create(const std::string& path) = 0;
  // Created when missing; every write goes to the end. Null on failure.
  virtual std::unique_ptr<WritableFile> Append(const std::string& path) = 0;
  virtual ReadStatus Read(const std::string& path, std::string* contents) = 0;
  // A regular file is under the name.
  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
  // Replaces a file at `to` in one step.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // The regular files directly in `dir`, sorted.
  virtual bool List(const std::string& dir, std::vector<std::string>* names) = 0;
  // Every entry's name directly in `dir`, of any kind, in no order.
  virtual bool ListNames(const std::string& dir, std::vector<std::string>* names) = 0;
  // Flushes the contents of the closed files, together (platform/file.h).
  virtual bool SyncFiles(const std::vector<std::string>& paths) = 0;
  // Flushes the directory's entries (creates, renames, removals).
  virtual bool SyncDirectory(const std::string& dir) = 0;
};

// The system's own.
FileSystem& SystemFileSystem();

// The one the mailbox's writers use now: the system's, unless a test has
// put its own in place. Any thread.
FileSystem& ActiveFileSystem();
// Puts `fs` in place (null: the system's again) and returns the one before.
// For crash tests, before any worker runs.
FileSystem* UseFileSystem(FileSystem* fs);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_FILE_SYSTEM_H_
