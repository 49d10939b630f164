/*
 * Keeps two views of a file tree in memory: entries_ as the program sees it and durable_ as the
 * disk holds it, both pointing to shared inodes that carry written and flushed contents. Creates,
 * renames and removals change entries_ at once and queue a Change; SyncDirectory brings durable_
 * up to date and drops that directory's queue, while file syncs settle contents only. Crash
 * rebuilds the tree from durable_ and the queued changes it is told to keep. Go locks mutex_
 * itself, so it must be called before a method takes that lock.
 */
#include "support/fault_file_system.h"

#include <algorithm>

namespace haldwick::testing {

// Holds the inode, not the path, so writes still reach the same file after a rename, and go on
// unseen after a removal. The file system must outlive its handles.
class FaultFileSystem::File final : public WritableFile {
 public:
  File(FaultFileSystem& fs, std::shared_ptr<Inode> inode) : fs_(fs), inode_(std::move(inode)) {}
  bool Write(std::string_view data) override {
    if (!fs_.Go()) return false;
    std::lock_guard<std::mutex> lock(fs_.mutex_);
    inode_->data.append(data);
    return true;
  }
  bool Sync() override {
    if (!fs_.Go()) return false;
    std::lock_guard<std::mutex> lock(fs_.mutex_);
    // Copies the whole contents, so bytes written through another handle to this inode are flushed
    // too.
    inode_->synced = inode_->data;
    return true;
  }
  bool Close() override { return true; }

 private:
  FaultFileSystem& fs_;
  std::shared_ptr<Inode> inode_;
};

std::string FaultFileSystem::Parent(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void FaultFileSystem::AddDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  dirs_.insert(dir);
}

void FaultFileSystem::AddDurableFile(const std::string& path, const std::string& contents) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both maps share one inode, so a later write changes data for both; only synced stands for what
  // the disk has.
  auto inode = std::make_shared<Inode>(Inode{contents, contents});
  entries_[path] = inode;
  durable_[path] = inode;
}

void FaultFileSystem::CutAt(long at) {
  std::lock_guard<std::mutex> lock(mutex_);
  count_ = 0;
  cut_at_ = at;
}

long FaultFileSystem::operations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool FaultFileSystem::cut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cut_at_ > 0 && count_ >= cut_at_;
}

bool FaultFileSystem::Go() {
  std::lock_guard<std::mutex> lock(mutex_);
  // With CutAt(3), two calls return true, the third raises count_ to 3 and returns false, and
  // later ones return false without counting. With 0, calls are only counted, which tells a test
  // how many cut points a run has.
  if (cut_at_ > 0 && count_ >= cut_at_) return false;
  ++count_;
  return cut_at_ == 0 || count_ < cut_at_;
}

void FaultFileSystem::Crash(Unflushed unflushed) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_ = durable_;
  for (std::size_t i = 0; i < unflushed_.size(); ++i) {
    // The index runs over the changes of all directories in the order made. Given a create, a
    // rename and a removal, kOddKept keeps only the rename, which still works because the change
    // carries the inode itself.
    const bool kept = unflushed == Unflushed::kKept ||
                      (unflushed == Unflushed::kEvenKept && i % 2 == 0) ||
                      (unflushed == Unflushed::kOddKept && i % 2 == 1);
    if (!kept) continue;
    for (const auto& [path, inode] : unflushed_[i].entries) {
      if (inode == nullptr) {
        entries_.erase(path);
      } else {
        entries_[path] = inode;
      }
    }
  }
  unflushed_.clear();
  // Kept changes now count as on the disk, so a second crash does not lose them.
  durable_ = entries_;
  // A kept create whose file was never flushed comes back as an empty file.
  for (auto& [path, inode] : entries_) inode->data = inode->synced;
  cut_at_ = 0;
  count_ = 0;
}

std::map<std::string, std::string> FaultFileSystem::Files(const std::string& dir) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, std::string> files;
  for (const auto& [path, inode] : entries_) {
    if (Parent(path) == dir) files[path.substr(dir.size() + 1)] = inode->data;
  }
  return files;
}

std::unique_ptr<WritableFile> FaultFileSystem::Create(const std::string& path) {
  if (!Go()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (dirs_.count(Parent(path)) == 0 || dirs_.count(path) != 0) return nullptr;
  // operator[] inserts a null pointer for a new path, so the directory checks must come before it;
  // a refused create would otherwise leave a null entry.
  std::shared_ptr<Inode>& inode = entries_[path];
  if (inode == nullptr) {
    inode = std::make_shared<Inode>();
    Changed({Parent(path), {{path, inode}}});
  } else {
    inode->data.clear();  // truncated; the disk keeps what was flushed
  }
  return std::make_unique<File>(*this, inode);
}

std::unique_ptr<WritableFile> FaultFileSystem::Append(const std::string& path) {
  if (!Go()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (dirs_.count(Parent(path)) == 0 || dirs_.count(path) != 0) return nullptr;
  std::shared_ptr<Inode>& inode = entries_[path];
  if (inode == nullptr) {
    inode = std::make_shared<Inode>();
    Changed({Parent(path), {{path, inode}}});
  }
  return std::make_unique<File>(*this, inode);
}

ReadStatus FaultFileSystem::Read(const std::string& path, std::string* contents) {
  contents->clear();
  if (!Go()) return ReadStatus::kOpenFailed;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return ReadStatus::kOpenFailed;
  *contents = it->second->data;
  return ReadStatus::kOk;
}

bool FaultFileSystem::Exists(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.count(path) != 0;
}

bool FaultFileSystem::IsDirectory(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return dirs_.count(path) != 0;
}

bool FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  if (!Go()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(from);
  if (it == entries_.end() || dirs_.count(Parent(to)) == 0 || dirs_.count(to) != 0) return false;
  // Taken before the erase, which destroys the map's own pointer.
  std::shared_ptr<Inode> inode = it->second;
  entries_.erase(it);
  entries_[to] = inode;
  // One step on the disk, when both names are in one directory.
  if (Parent(from) == Parent(to)) {
    Changed({Parent(to), {{from, nullptr}, {to, inode}}});
  } else {
    // Two separate changes, so a crash can keep one without the other: the file may be lost from
    // both directories, or stand in both.
    Changed({Parent(from), {{from, nullptr}}});
    Changed({Parent(to), {{to, inode}}});
  }
  return true;
}

bool FaultFileSystem::Remove(const std::string& path) {
  if (!Go()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.erase(path) == 0) return false;
  Changed({Parent(path), {{path, nullptr}}});
  return true;
}

bool FaultFileSystem::List(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  if (!Go()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (dirs_.count(dir) == 0) return false;
  for (const auto& [path, inode] : entries_) {
    if (Parent(path) == dir) names->push_back(path.substr(dir.size() + 1));
  }
  return true;
}

bool FaultFileSystem::ListNames(const std::string& dir, std::vector<std::string>* names) {
  // List takes the mutex itself and counts the operation, so it must return before the lock below.
  if (!List(dir, names)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& sub : dirs_) {
    // The empty path is its own parent, so without the first test it would list itself.
    if (sub != dir && Parent(sub) == dir) names->push_back(sub.substr(dir.size() + 1));
  }
  return true;
}

bool FaultFileSystem::SyncFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (!Go()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(path);
    // A missing file ends the call, but the files before it stay flushed.
    if (it == entries_.end()) return false;
    it->second->synced = it->second->data;
  }
  return true;
}

bool FaultFileSystem::SyncDirectory(const std::string& dir) {
  if (!Go()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (dirs_.count(dir) == 0) return false;
  // The directory's entries on the disk become those it has now.
  for (auto it = durable_.begin(); it != durable_.end();) {
    // Old entries go first, so that names removed or renamed away vanish from the disk: after d/a
    // becomes d/b, durable_ must lose d/a as well as gain d/b.
    it = Parent(it->first) == dir ? durable_.erase(it) : std::next(it);
  }
  for (const auto& [path, inode] : entries_) {
    if (Parent(path) == dir) durable_[path] = inode;
  }
  // Left in the queue, these changes could be replayed by Crash over the newer flushed state.
  std::erase_if(unflushed_, [&](const Change& c) { return c.dir == dir; });
  return true;
}

}  // namespace haldwick::testing
