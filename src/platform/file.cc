#include "platform/file.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/failure_reason.h"
#include "platform/file_os.h"

namespace haldwick {

using file_os::CloseDescriptor;
using file_os::ReadSome;

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  path.push_back(kPathSeparator);
  path.append(name);
  return path;
}

ReadStatus ReadWholeFile(const std::string& path, std::string* contents) {
  std::int64_t length = 0;
  int fd = file_os::OpenRegularFile(path, &length);
  if (fd < 0) {
    contents->clear();
    return ReadStatus::kOpenFailed;
  }
  // Straight into the string, by the length at open, then whatever the
  // file has grown by. A string that held this file before is resized
  // without being cleared first, so that nothing is filled in only to be
  // overwritten (the lists are read again at every session).
  const std::size_t size = static_cast<std::size_t>(std::max<std::int64_t>(length, 0));
  contents->resize(size);
  std::size_t got = 0;
  bool failed = false;
  while (got < size) {
    const long n = ReadSome(fd, contents->data() + got, size - got);
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  contents->resize(got);
  char buffer[64 * 1024];
  while (!failed && got == size) {
    const long n = ReadSome(fd, buffer, sizeof(buffer));
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    contents->append(buffer, static_cast<std::size_t>(n));
  }
  if (failed) {
    CloseDescriptor(fd);
    contents->clear();
    return ReadStatus::kReadFailed;
  }
  CloseDescriptor(fd);
  return ReadStatus::kOk;
}

std::vector<std::int64_t> FileLengthsIn(const std::string& dir,
                                        const std::vector<const std::string*>& names,
                                        unsigned threads) {
  std::vector<std::string_view> views;
  views.reserve(names.size());
  for (const std::string* name : names) views.push_back(*name);
  return FileLengthsOf(dir, views, threads);
}

std::vector<std::int64_t> FileLengthsOf(const std::string& dir,
                                        const std::vector<std::string_view>& names,
                                        unsigned threads) {
  std::vector<std::int64_t> lengths(names.size(), -1);
  const file_os::DirectoryLengths in_dir(dir);
  auto measure = [&](std::size_t begin, std::size_t end) {
    std::string name;  // one buffer for the names of a part
    for (std::size_t i = begin; i < end; ++i) {
      name.assign(names[i]);
      lengths[i] = in_dir.Of(name);
    }
  };
  const std::size_t count = names.size();
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, count));
  std::vector<std::thread> helpers;
  std::size_t done_by_helpers = 0;  // parts 1 .. parts - 1 run on helpers
  for (std::size_t part = 1; part < parts; ++part) {
    try {
      helpers.emplace_back(measure, count * part / parts, count * (part + 1) / parts);
      done_by_helpers = part;
    } catch (const std::system_error&) {
      break;
    }
  }
  measure(0, count / parts);
  // Parts whose thread could not start are measured here.
  measure(count * (done_by_helpers + 1) / parts, count);
  for (std::thread& helper : helpers) helper.join();
  return lengths;
}

bool SyncFiles(const std::vector<std::string>& paths) {
  // Flushes issued from many threads at once: the file system commits the
  // files waiting together in one journal transaction and one flush of the
  // disk's cache, where one flush after another pays for each.
  constexpr std::size_t kSyncThreads = 16;
  const std::size_t count = paths.size();
  const std::size_t parts = std::max<std::size_t>(1, std::min(kSyncThreads, count));
  // Per part: empty while it went well, else the reason it failed.
  std::vector<std::string> failures(parts);
  std::vector<char> failed(parts, 0);
  auto flush = [&](std::size_t part) {
    for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i) {
      if (!file_os::SyncFileContents(paths[i])) {
        failed[part] = 1;
        failures[part] = LastSystemFailure().text;
        return;
      }
    }
  };
  std::vector<std::thread> helpers;
  std::size_t started = 1;  // part 0 runs here; parts 1 .. started - 1 on helpers
  for (std::size_t part = 1; part < parts; ++part) {
    try {
      helpers.emplace_back(flush, part);
      started = part + 1;
    } catch (const std::system_error&) {
      break;
    }
  }
  flush(0);
  // Parts whose thread could not start are flushed here.
  for (std::size_t part = started; part < parts; ++part) flush(part);
  for (std::thread& helper : helpers) helper.join();
  for (std::size_t part = 0; part < parts; ++part) {
    if (failed[part] == 0) continue;
    // A helper's reason is this thread's too.
    if (part != 0) RecordSystemFailureText(failures[part]);
    return false;
  }
  return true;
}

OutputFile::~OutputFile() { Close(); }

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path) {
  Close();
  length_ = 0;
  fd_ = file_os::OpenRegularFile(path, &length_);
  // The length can already be set when making the descriptor fails, as on Windows.
  if (fd_ < 0) length_ = 0;
  position_ = 0;
  return fd_ >= 0;
}

bool InputFile::OpenMeasured(const std::string& path, std::int64_t length) {
  Close();
  fd_ = file_os::OpenMeasuredFile(path);
  length_ = fd_ >= 0 ? length : 0;
  position_ = 0;
  return fd_ >= 0;
}

long InputFile::Read(char* buffer, std::size_t size) {
  if (fd_ < 0) return -1;
  const long n = ReadSome(fd_, buffer, size);
  if (n > 0) position_ += n;
  return n;
}

std::int64_t InputFile::AppendTo(std::string* out, std::size_t limit) {
  std::size_t got = 0;
  while (got < limit) {
    long n;
    if (position_ < length_) {
      // The rest by the length at open goes straight into the string.
      const std::size_t room = std::min(limit - got, static_cast<std::size_t>(length_ - position_));
      const std::size_t at = out->size();
      out->resize(at + room);
      n = ReadSome(fd_, out->data() + at, room);
      // Cuts off the unread tail after a short read; on failure n is -1 and the string returns to
      // its size before this read.
      out->resize(at + static_cast<std::size_t>(std::max<long>(n, 0)));
    } else {
      // Past that length only a file that has grown has more; a small
      // buffer finds out without growing the string first.
      char more[4096];
      n = ReadSome(fd_, more, std::min(limit - got, sizeof(more)));
      if (n > 0) out->append(more, static_cast<std::size_t>(n));
    }
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    position_ += n;
  }
  return static_cast<std::int64_t>(got);
}

void InputFile::Close() noexcept {
  if (fd_ < 0) return;
  CloseDescriptor(fd_);
  fd_ = -1;
}

}  // namespace haldwick
