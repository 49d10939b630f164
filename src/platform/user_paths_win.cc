#include "platform/user_paths.h"

#include <windows.h>
#undef CreateDirectory  // our own functions of these names
#undef SetEnvironmentVariable
#include <stdlib.h>

#include <vector>

#include "platform/file.h"
#include "platform/win_text.h"


namespace haldwick {

std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) {
      std::string path = Narrow(std::wstring_view(buffer.data(), n));
      // One separator inside the program, as every path it builds has.
      for (char& c : path) {
        if (c == '\\') c = kPathSeparator;
      }
      return path;
    }
    if (buffer.size() >= (1u << 16)) return "";
    buffer.resize(buffer.size() * 2);
  }
}

bool ExecutableDirIsAlwaysAppDir() { return true; }

std::optional<std::string> EnvironmentVariable(const char* name) {
  // The CRT's own copy of the environment, which getenv and child
  // processes see too.
  const wchar_t* value = ::_wgetenv(Widen(name).c_str());
  if (value == nullptr) return std::nullopt;
  return Narrow(value);
}

void SetEnvironmentVariable(const char* name, const std::optional<std::string>& value) {
  // An empty value removes the variable, so "" is set as the CRT's
  // nearest form (it keeps the name out of the environment).
  ::_wputenv_s(Widen(name).c_str(), value ? Widen(*value).c_str() : L"");
}

std::string HomeDirectory() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    std::optional<std::string> home = EnvironmentVariable(name);
    if (home && !home->empty()) return *home;
  }
  return "";
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return true;
  if (DirectoryExists(path)) return true;
  std::string::size_type end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  std::string::size_type slash = end;
  while (slash > 0 && !IsSeparator(path[slash - 1])) --slash;
  // A drive ("C:") or the root needs no creating.
  if (slash > 1 && !(slash == 3 && path[1] == ':') &&
      !CreateDirectories(path.substr(0, slash - 1))) {
    return false;
  }
  return CreateDirectory(path);
}

// Windows keeps access in access lists; the read-only attribute is what is
// left of the mode bits: a mode without the owner's write bit sets it.
bool SetFileMode(const std::string& path, int mode) {
  const std::wstring wide = Widen(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  attributes = (mode & 0200) != 0 ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                                  : attributes | FILE_ATTRIBUTE_READONLY;
  return ::SetFileAttributesW(wide.c_str(), attributes) != 0;
}

int FileMode(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kPrivateDirectoryMode;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400 : kPrivateFileMode;
}

CreateOnceStatus CreatePrivateFileOnce(const std::string& path, std::string_view contents) {
  if (FileMode(path) >= 0) return CreateOnceStatus::kExists;
  const std::string temp = path + ".new." + std::to_string(::GetCurrentProcessId());
  const std::wstring wide_temp = Widen(temp);
  ::DeleteFileW(wide_temp.c_str());
  HANDLE h = ::CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return CreateOnceStatus::kFailed;
  bool ok = true;
  while (ok && !contents.empty()) {
    DWORD written = 0;
    ok = ::WriteFile(h, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
         written > 0;
    if (ok) contents.remove_prefix(written);
  }
  ok = ok && ::FlushFileBuffers(h);
  ok = ::CloseHandle(h) && ok;
  if (!ok) {
    ::DeleteFileW(wide_temp.c_str());
    return CreateOnceStatus::kFailed;
  }
  // MoveFileExW without REPLACE_EXISTING fails when another process
  // created the file first.
  const bool moved =
      ::MoveFileExW(wide_temp.c_str(), Widen(path).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  const DWORD error = ::GetLastError();
  if (moved) return CreateOnceStatus::kCreated;
  ::DeleteFileW(wide_temp.c_str());
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? CreateOnceStatus::kExists
                                                                     : CreateOnceStatus::kFailed;
}

}  // namespace haldwick
