// A temporary directory for one test, removed with everything in it.
#ifndef HALDWICK_TESTS_SUPPORT_TEMP_DIR_H_
#define HALDWICK_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace haldwick::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(std::string_view name) const;

  // Writes `contents` to the file `name` inside the directory.
  void Write(std::string_view name, std::string_view contents) const;
  // The file's contents, or "<missing>" when it cannot be read.
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_TEMP_DIR_H_
