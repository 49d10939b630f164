/*
 * Passes file operations on to the system's file system until a predicate picks one, then refuses
 * that one and those after it. Path calls and open handles ask the same Go, which latches the
 * shared cut_ flag, so a cut also stops writes on files opened earlier. Handles refer back to the
 * file system object, which must outlive them. Exists, IsDirectory and Close bypass Go: the
 * predicate does not see them and the cut does not fail them.
 */
#include "support/cutting_file_system.h"

#include "platform/replace_files.h"

namespace haldwick::testing {
namespace {

class CutFile final : public WritableFile {
 public:
  CutFile(CuttingFileSystem& fs, std::string path, std::unique_ptr<WritableFile> file)
      : fs_(fs), path_(std::move(path)), file_(std::move(file)) {}
  bool Write(std::string_view data) override {
    // Go comes first, so a refused write puts no bytes in the real file; the cut falls between
    // writes, not inside one.
    return fs_.Go({FileOperation::kWrite, path_, ""}) && file_->Write(data);
  }
  bool Sync() override { return fs_.Go({FileOperation::kSync, path_, ""}) && file_->Sync(); }
  bool Close() override { return file_->Close(); }  // a dying process's files close too

 private:
  CuttingFileSystem& fs_;
  const std::string path_;
  std::unique_ptr<WritableFile> file_;
};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

CuttingFileSystem::CuttingFileSystem(std::function<bool(const FileOperation&)> cut_before)
    : cut_before_(std::move(cut_before)) {}

bool CuttingFileSystem::Go(const FileOperation& op) {
  // Once cut_ is set the predicate is not asked again, so the operation it picked is the last one
  // it sees.
  if (!cut_ && cut_before_(op)) cut_ = true;
  return !cut_;
}

std::unique_ptr<WritableFile> CuttingFileSystem::Create(const std::string& path) {
  if (!Go({FileOperation::kCreate, path, ""})) return nullptr;
  std::unique_ptr<WritableFile> file = SystemFileSystem().Create(path);
  if (file == nullptr) return nullptr;
  return std::make_unique<CutFile>(*this, path, std::move(file));
}

std::unique_ptr<WritableFile> CuttingFileSystem::Append(const std::string& path) {
  if (!Go({FileOperation::kAppend, path, ""})) return nullptr;
  std::unique_ptr<WritableFile> file = SystemFileSystem().Append(path);
  if (file == nullptr) return nullptr;
  return std::make_unique<CutFile>(*this, path, std::move(file));
}

ReadStatus CuttingFileSystem::Read(const std::string& path, std::string* contents) {
  // Cleared before Go, so a refused read leaves no stale text behind.
  contents->clear();
  if (!Go({FileOperation::kRead, path, ""})) return ReadStatus::kOpenFailed;
  return SystemFileSystem().Read(path, contents);
}

bool CuttingFileSystem::Exists(const std::string& path) { return SystemFileSystem().Exists(path); }

bool CuttingFileSystem::IsDirectory(const std::string& path) {
  return SystemFileSystem().IsDirectory(path);
}

bool CuttingFileSystem::Rename(const std::string& from, const std::string& to) {
  return Go({FileOperation::kRename, from, to}) && SystemFileSystem().Rename(from, to);
}

bool CuttingFileSystem::Remove(const std::string& path) {
  return Go({FileOperation::kRemove, path, ""}) && SystemFileSystem().Remove(path);
}

bool CuttingFileSystem::List(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  return Go({FileOperation::kList, dir, ""}) && SystemFileSystem().List(dir, names);
}

bool CuttingFileSystem::ListNames(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  return Go({FileOperation::kList, dir, ""}) && SystemFileSystem().ListNames(dir, names);
}

bool CuttingFileSystem::SyncFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // Files are flushed one at a time so that the cut can fall between two: if the predicate picks
    // the second of {a, b}, a is flushed and b is not.
    if (!Go({FileOperation::kSync, path, ""}) || !SystemFileSystem().SyncFiles({path})) return false;
  }
  return true;
}

bool CuttingFileSystem::SyncDirectory(const std::string& dir) {
  return Go({FileOperation::kSyncDirectory, dir, ""}) && SystemFileSystem().SyncDirectory(dir);
}

std::function<bool(const FileOperation&)> CutAfterReplacementStep(int step) {
  // Step 1 ends where the flush of the directory before the journal begins;
  // step 2 where the first staged file is renamed into place, and step
  // 2 + k with the operation after the k-th such rename.
  struct Seen {
    bool staged = false;
    int renames = 0;
  };
  // std::function copies its target, so the progress is shared by pointer and copies count
  // together. It is not reset: a second replacement needs a new predicate.
  auto seen = std::make_shared<Seen>();
  return [step, seen](const FileOperation& op) {
    // For a rename, op.path is the old name, so the journal's own rename from its temporary name
    // is recognised here and not taken for a staged file's.
    const bool journal = EndsWith(op.path, kReplaceJournalTempName);
    if (op.kind == FileOperation::kCreate && EndsWith(op.path, ".new") && !journal) {
      seen->staged = true;
    }
    if (step == 1) return seen->staged && op.kind == FileOperation::kSyncDirectory;
    const int in_place = step - 2;  // staged files renamed before the cut
    const bool staged_rename = op.kind == FileOperation::kRename && !journal;
    if (in_place == 0) return staged_rename;
    // Tested before the count goes up, or the k-th rename itself would be cut. With step 4,
    // in_place is 2: two staged renames pass and raise renames to 2, then the next operation of
    // any kind is picked.
    if (seen->renames == in_place) return true;  // the operation after them
    if (staged_rename) ++seen->renames;
    return false;
  };
}

}  // namespace haldwick::testing
