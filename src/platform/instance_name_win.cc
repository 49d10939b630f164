#include "platform/instance_name_win.h"

#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "platform/file.h"
#include "platform/user_paths.h"
#include "platform/win_text.h"

namespace haldwick {
namespace {

// The folder's full path, one separator, no trailing one, in lower case:
// the file system ignores case, so the name must too.
std::string CanonicalFolder(const std::string& dir) {
  std::wstring wide = Widen(dir);
  wchar_t full[32768];
  DWORD n = ::GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
  std::string path = n > 0 && n < 32768 ? Narrow(std::wstring_view(full, n)) : dir;
  for (char& c : path) {
    c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

}  // namespace

std::string InstanceObjectName(const std::string& app_dir) {
  const std::string folder = CanonicalFolder(app_dir);
  std::string exe_dir = ExecutablePath();
  const std::string::size_type slash = exe_dir.rfind(kPathSeparator);
  if (slash != std::string::npos) exe_dir.resize(slash);
  if (!exe_dir.empty() && CanonicalFolder(exe_dir) == folder) return "HALDWICK";
  // FNV-1a, 64 bits: a stable short name for any path length.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : folder) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("HALDWICK-") + text;
}

}  // namespace haldwick
