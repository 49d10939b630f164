#include "platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#undef CreateDirectory  // our own function of that name

#include <algorithm>

#include "platform/failure_reason_win.h"
#include "platform/file_os.h"
#include "platform/win_text.h"

// The open files are CRT descriptors over Win32 handles (_open_osfhandle),
// so the classes keep their int descriptor on both systems; the handle is
// opened with CreateFileW so that paths are UTF-16 at the API and other
// processes may read, rename and delete what is open here, as on POSIX.

namespace haldwick {

bool IsAbsolutePath(std::string_view path) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() >= 3 && path[1] == ':' && separator(path[2])) return true;
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::string NativePath(std::string_view path) {
  std::string native(path);
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How long a replacing rename waits for readers of the old file: 2 s.
constexpr int kRenameAttempts = 1000;
constexpr DWORD kRenameRetryMs = 2;

HANDLE OpenHandle(const std::string& path, DWORD access, DWORD disposition) {
  return ::CreateFileW(Widen(path).c_str(), access, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A CRT descriptor that owns `handle`, or -1 (the handle is closed then).
int Descriptor(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool IsRegular(HANDLE handle) { return ::GetFileType(handle) == FILE_TYPE_DISK; }

bool Attributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return ::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, data) != 0;
}

std::int64_t LengthOf(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

}  // namespace

namespace file_os {

int OpenRegularFile(const std::string& path, std::int64_t* length) {
  HANDLE h = OpenHandle(path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size;
  if (!IsRegular(h) || !::GetFileSizeEx(h, &size)) {
    ::CloseHandle(h);
    return -1;
  }
  *length = size.QuadPart;
  return Descriptor(h, _O_RDONLY);
}

int OpenMeasuredFile(const std::string& path) {
  std::int64_t length = 0;
  return OpenRegularFile(path, &length);
}

long ReadSome(int fd, char* buffer, std::size_t size) {
  const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
  return ::_read(fd, buffer, chunk);
}

void CloseDescriptor(int fd) noexcept { ::_close(fd); }

DirectoryLengths::DirectoryLengths(const std::string& dir) : dir_(dir) {}

DirectoryLengths::~DirectoryLengths() = default;

std::int64_t DirectoryLengths::Of(const std::string& name) const {
  std::string_view relative(name);
  relative.remove_prefix(std::min(name.find_first_not_of("/\\"), name.size()));
  if (relative.empty()) return -1;
  return FileLength(JoinPath(dir_, relative));
}

}  // namespace file_os

std::int64_t FileLength(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(path, &data) || IsDirectory(data.dwFileAttributes)) return -1;
  return LengthOf(data);
}

bool FileExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, &data) && !IsDirectory(data.dwFileAttributes);
}

bool FileMissing(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (Attributes(path, &data)) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool DirectoryExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, &data) && IsDirectory(data.dwFileAttributes);
}

bool CreateDirectory(const std::string& path) {
  // A new folder inherits the access list of its parent: under the user's
  // profile that is the user's alone.
  if (::CreateDirectoryW(Widen(path).c_str(), nullptr)) return true;
  return ::GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path);
}

bool DirectoryOpenToOthers(const std::string&) {
  // Access on Windows is an access list, not mode bits; the profile folders
  // that a user's gateway lives in are private to the user by default.
  return false;
}

bool ListFiles(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW(Widen(JoinPath(dir, "*")).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    // An empty folder still has "." and ".."; no entry means no folder.
    return false;
  }
  do {
    if (IsDirectory(found.dwFileAttributes) ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      continue;
    }
    names->push_back(Narrow(found.cFileName));
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  std::sort(names->begin(), names->end());
  return true;
}

bool ListNames(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW(Widen(JoinPath(dir, "*")).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    RecordWindowsFailure(::GetLastError());
    return false;
  }
  do {
    std::string name = Narrow(found.cFileName);
    if (name != "." && name != "..") names->push_back(std::move(name));
  } while (::FindNextFileW(find, &found));
  const DWORD failure = ::GetLastError();
  ::FindClose(find);
  if (failure != ERROR_NO_MORE_FILES) {
    RecordWindowsFailure(failure);
    return false;
  }
  return true;
}

std::string FileNameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

namespace file_os {

bool SyncFileContents(const std::string& path) {
  HANDLE h = OpenHandle(path, GENERIC_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) {
    RecordWindowsFailure(::GetLastError());
    return false;
  }
  const bool ok = ::FlushFileBuffers(h) != 0;
  if (!ok) RecordWindowsFailure(::GetLastError());
  ::CloseHandle(h);
  return ok;
}

}  // namespace file_os

bool RemoveFile(const std::string& path) { return ::DeleteFileW(Widen(path).c_str()) != 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  // Replaces `to` in one step; WRITE_THROUGH returns only once the rename is
  // on the disk, which is what a directory flush gives on POSIX. A file that
  // a reader holds open cannot be replaced on Windows until it closes it:
  // readers hold a list or a message for a moment, so the rename is tried
  // again for a while (a virus scanner's look is as short).
  const std::wstring wide_from = Widen(from);
  const std::wstring wide_to = Widen(to);
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        attempt >= kRenameAttempts) {
      RecordWindowsFailure(error);
      return false;
    }
    ::Sleep(kRenameRetryMs);
  }
}

std::string ResolvedPath(const std::string& path) {
  HANDLE h = ::CreateFileW(Widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);  // folders open too
  if (h == INVALID_HANDLE_VALUE) return std::string();
  wchar_t buffer[32768];
  DWORD n = ::GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
  ::CloseHandle(h);
  if (n == 0 || n >= 32768) return std::string();
  std::wstring_view full(buffer, n);
  // The system answers in the long form; a drive path reads without it.
  if (full.substr(0, 4) == L"\\\\?\\" && full.size() > 6 && full[5] == L':') full.remove_prefix(4);
  std::string resolved = Narrow(full);
  for (char& c : resolved) {
    if (c == '\\') c = kPathSeparator;
  }
  return resolved;
}

// The read-only attribute is all that stands for a mode here, and a
// replacement that took it could not be rewritten the next time: a new file
// is left as it was created.
void CopyFileMode(const std::string&, const std::string&) {}

bool OutputFile::OpenForCreate(const std::string& path) {
  Close();
  fd_ = Descriptor(OpenHandle(path, GENERIC_WRITE, CREATE_ALWAYS), _O_WRONLY);
  if (fd_ < 0) RecordWindowsFailure(::GetLastError());
  return fd_ >= 0;
}

bool OutputFile::OpenForAppend(const std::string& path) {
  Close();
  HANDLE h = OpenHandle(path, GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return false;
  if (!IsRegular(h)) {
    ::CloseHandle(h);
    return false;
  }
  // FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at
  // the end, also against another writer.
  fd_ = Descriptor(h, _O_RDWR | _O_APPEND);
  return fd_ >= 0;
}

std::int64_t OutputFile::Length() const {
  LARGE_INTEGER size;
  if (fd_ < 0 || !::GetFileSizeEx(HandleOf(fd_), &size)) return -1;
  return size.QuadPart;
}

int OutputFile::LastByte() const {
  std::int64_t length = Length();
  if (length <= 0) return -1;
  unsigned char byte;
  DWORD got = 0;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(length - 1);
  at.OffsetHigh = static_cast<DWORD>((length - 1) >> 32);
  if (!::ReadFile(HandleOf(fd_), &byte, 1, &got, &at) || got != 1) return -1;
  return byte;
}

bool OutputFile::CreatePrivate(const std::string& path) {
  Close();
  if (!::DeleteFileW(Widen(path).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  fd_ = Descriptor(OpenHandle(path, GENERIC_WRITE, CREATE_NEW), _O_WRONLY);
  return fd_ >= 0;
}

bool OutputFile::Write(std::string_view data) {
  if (fd_ < 0) return false;
  HANDLE h = HandleOf(fd_);
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) {
      RecordWindowsFailure(::GetLastError());
      return false;
    }
    if (written == 0) {
      RecordWindowsFailure(ERROR_DISK_FULL);  // nothing taken: the disk is full
      return false;
    }
    data.remove_prefix(written);
  }
  return true;
}

bool OutputFile::Sync() {
  if (fd_ < 0) return false;
  if (::FlushFileBuffers(HandleOf(fd_))) return true;
  RecordWindowsFailure(::GetLastError());
  return false;
}

// NTFS has no write-back to start ahead of the flush: SyncFiles flushes.
void OutputFile::StartWriteBack() {}

bool OutputFile::Close() {
  if (fd_ < 0) return true;
  int r = ::_close(fd_);
  fd_ = -1;
  return r == 0;
}

bool SyncDirectory(const std::string& dir) {
  // Windows has no flush of a folder's entries: RenameFile writes its rename
  // through, and a created file is flushed with its contents. The folder
  // must still be there.
  if (DirectoryExists(dir.empty() ? "/" : dir)) return true;
  RecordWindowsFailure(ERROR_PATH_NOT_FOUND);
  return false;
}

}  // namespace haldwick
