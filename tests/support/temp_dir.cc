/*
 * Makes a uniquely named directory under the system's temporary directory and reads and writes
 * whole files inside it. The constructor either leaves path_ naming a directory it has just made
 * or throws, so the other methods use path_ unchecked. The destructor deletes the whole tree.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace haldwick::testing {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, made only when it is not there yet. The
  // program's own separator throughout, as the paths it builds have.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::filesystem::path candidate = std::filesystem::temp_directory_path() /
                                      ("haldwick-test-" + std::to_string(random()));
    // False means the name is already taken, and the loop draws another; other failures throw from
    // here.
    if (std::filesystem::create_directory(candidate)) path_ = candidate.generic_string();
  }
  if (path_.empty()) throw std::runtime_error("cannot make a temporary directory");
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "haldwick-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, hence the mutable string.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  // With an error_code, a failed removal cannot throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Join(std::string_view name) const { return path_ + "/" + std::string(name); }

// Replaces an existing file; a subdirectory in the name must already exist.
void TempDir::Write(std::string_view name, std::string_view contents) const {
  std::ofstream out(Join(name), std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + Join(name));
}

std::string TempDir::Read(std::string_view name) const {
  std::ifstream in(Join(name), std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool TempDir::Exists(std::string_view name) const { return std::filesystem::exists(Join(name)); }

}  // namespace haldwick::testing
