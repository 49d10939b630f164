#include "platform/file_system.h"

#include <atomic>

namespace haldwick {
namespace {

class SystemFile final : public WritableFile {
 public:
  bool Write(std::string_view data) override { return file_.Write(data); }
  bool Sync() override { return file_.Sync(); }
  void StartSync() override { file_.StartWriteBack(); }
  bool Close() override { return file_.Close(); }
  OutputFile& file() { return file_; }

 private:
  OutputFile file_;
};

class System final : public FileSystem {
 public:
  std::unique_ptr<WritableFile> Create(const std::string& path) override {
    auto file = std::make_unique<SystemFile>();
    if (!file->file().OpenForCreate(path)) return nullptr;
    return file;
  }
  std::unique_ptr<WritableFile> Append(const std::string& path) override {
    auto file = std::make_unique<SystemFile>();
    if (!file->file().OpenForAppend(path)) return nullptr;
    return file;
  }
  ReadStatus Read(const std::string& path, std::string* contents) override {
    return ReadWholeFile(path, contents);
  }
  bool Exists(const std::string& path) override { return FileExists(path); }
  bool IsDirectory(const std::string& path) override { return DirectoryExists(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return RenameFile(from, to);
  }
  bool Remove(const std::string& path) override { return RemoveFile(path); }
  bool List(const std::string& dir, std::vector<std::string>* names) override {
    return ListFiles(dir, names);
  }
  bool ListNames(const std::string& dir, std::vector<std::string>* names) override {
    return haldwick::ListNames(dir, names);
  }
  bool SyncFiles(const std::vector<std::string>& paths) override {
    return haldwick::SyncFiles(paths);
  }
  bool SyncDirectory(const std::string& dir) override { return haldwick::SyncDirectory(dir); }
};

std::atomic<FileSystem*> active{nullptr};

}  // namespace

FileSystem& SystemFileSystem() {
  static System system;
  return system;
}

FileSystem& ActiveFileSystem() {
  FileSystem* fs = active.load();
  return fs != nullptr ? *fs : SystemFileSystem();
}

FileSystem* UseFileSystem(FileSystem* fs) { return active.exchange(fs); }

}  // namespace haldwick
