// A file system in memory for crash tests, in the manner of a fault-
// injection environment: it remembers which file contents were flushed
// (Sync) and which directory entries were flushed (SyncDirectory), and a
// simulated power cut (Crash) forgets everything else. Operations are
// counted; from the one numbered `cut_at` on, every operation fails, as if
// the process had died just before it.
//
// Paths are plain strings: "dir/name" is the entry `name` of the directory
// `dir`, which must have been made with AddDirectory.
#ifndef HALDWICK_TESTS_SUPPORT_FAULT_FILE_SYSTEM_H_
#define HALDWICK_TESTS_SUPPORT_FAULT_FILE_SYSTEM_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace haldwick::testing {

class FaultFileSystem final : public FileSystem {
 public:
  FaultFileSystem() = default;

  // A directory, and a file that is already on the disk (flushed, listed).
  void AddDirectory(const std::string& dir);
  void AddDurableFile(const std::string& path, const std::string& contents);

  // From operation `at` on (1 = the first from now), everything fails; 0
  // turns it off. Counting starts afresh.
  void CutAt(long at);
  long operations() const;
  bool cut() const;
  // Which of the directory changes made since a directory's last flush
  // (creates, renames, removals, in the order made) reach the disk anyway:
  // none, all, or every other one. No order is promised without a flush,
  // so a sound writer survives each.
  enum class Unflushed { kLost, kKept, kEvenKept, kOddKept };
  static constexpr Unflushed kAllUnflushed[] = {Unflushed::kLost, Unflushed::kKept,
                                                Unflushed::kEvenKept, Unflushed::kOddKept};

  // The power cut: every directory holds what its last flush left in it
  // (with the unflushed changes that `unflushed` keeps), every file what its
  // last flush wrote. The cut ends; operations work again.
  void Crash(Unflushed unflushed = Unflushed::kLost);

  // What a directory holds now, name to contents.
  std::map<std::string, std::string> Files(const std::string& dir) const;

  std::unique_ptr<WritableFile> Create(const std::string& path) override;
  std::unique_ptr<WritableFile> Append(const std::string& path) override;
  ReadStatus Read(const std::string& path, std::string* contents) override;
  bool Exists(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  bool List(const std::string& dir, std::vector<std::string>* names) override;
  bool ListNames(const std::string& dir, std::vector<std::string>* names) override;
  // One operation per file, in turn: a cut can come between any two.
  bool SyncFiles(const std::vector<std::string>& paths) override;
  bool SyncDirectory(const std::string& dir) override;

  struct Inode {
    std::string data;    // as written
    std::string synced;  // as the disk holds it
  };
  // Counts one operation; false once the cut has come.
  bool Go();

 private:
  class File;
  using Entries = std::map<std::string, std::shared_ptr<Inode>>;  // path to file
  static std::string Parent(const std::string& path);

  // One directory change not yet flushed: the entries it set (an inode) or
  // took away (null), all in `dir`.
  struct Change {
    std::string dir;
    std::vector<std::pair<std::string, std::shared_ptr<Inode>>> entries;
  };
  void Changed(Change change) { unflushed_.push_back(std::move(change)); }

  mutable std::mutex mutex_;
  std::vector<Change> unflushed_;
  std::set<std::string> dirs_;
  Entries entries_;  // as the running program sees them
  Entries durable_;  // as the disk holds them
  long count_ = 0;
  long cut_at_ = 0;
};

// Puts a file system in place for its life.
class UsingFileSystem {
 public:
  explicit UsingFileSystem(FileSystem& fs) : old_(UseFileSystem(&fs)) {}
  ~UsingFileSystem() { UseFileSystem(old_); }
  UsingFileSystem(const UsingFileSystem&) = delete;
  UsingFileSystem& operator=(const UsingFileSystem&) = delete;

 private:
  FileSystem* old_;
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_FAULT_FILE_SYSTEM_H_
