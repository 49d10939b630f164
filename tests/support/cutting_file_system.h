// The system's file system, cut short: from the first operation that
// `cut_before` picks, that operation and every later one fails, as if the
// process had died just before it. Nothing is forgotten (the files are the
// system's own); for what a power cut forgets, see fault_file_system.h.
#ifndef HALDWICK_TESTS_SUPPORT_CUTTING_FILE_SYSTEM_H_
#define HALDWICK_TESTS_SUPPORT_CUTTING_FILE_SYSTEM_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace haldwick::testing {

struct FileOperation {
  enum Kind { kCreate, kAppend, kWrite, kSync, kRead, kRename, kRemove, kList, kSyncDirectory };
  Kind kind;
  std::string path;
  std::string to;  // kRename only
};

class CuttingFileSystem final : public FileSystem {
 public:
  explicit CuttingFileSystem(std::function<bool(const FileOperation&)> cut_before);

  bool cut() const { return cut_; }
  // Whether `op` may run; false from the cut on.
  bool Go(const FileOperation& op);

  std::unique_ptr<WritableFile> Create(const std::string& path) override;
  std::unique_ptr<WritableFile> Append(const std::string& path) override;
  ReadStatus Read(const std::string& path, std::string* contents) override;
  bool Exists(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Remove(const std::string& path) override;
  bool List(const std::string& dir, std::vector<std::string>* names) override;
  bool ListNames(const std::string& dir, std::vector<std::string>* names) override;
  bool SyncFiles(const std::vector<std::string>& paths) override;
  bool SyncDirectory(const std::string& dir) override;

 private:
  std::function<bool(const FileOperation&)> cut_before_;
  bool cut_ = false;
};

// For a replacement of files together (platform/replace_files.h): a cut
// after its step `step`. 1: the new files are written and flushed, nothing
// committed; 2: the journal is committed; 2 + k: k files are in place.
std::function<bool(const FileOperation&)> CutAfterReplacementStep(int step);

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_CUTTING_FILE_SYSTEM_H_
