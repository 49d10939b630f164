#include "log/error_log.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <vector>

#include "log/log_lines.h"
#include "mailbox/string_list.h"
#include "platform/file.h"
#include "platform/replace_files.h"

namespace haldwick {
namespace {

// Two threads log faults (the fetch side and the POP3 server thread); each
// append reads, extends and rewrites the whole file, so they take turns.
std::mutex& AppendMutex() {
  static std::mutex* mutex = new std::mutex;  // outlives detached workers at exit
  return *mutex;
}

bool Append(const std::string& path, const std::string& line) {
  std::vector<std::string> lines;
  std::error_code ignored;
  switch (std::filesystem::status(path, ignored).type()) {
    case std::filesystem::file_type::not_found:
      break;  // no log yet: this line starts it
    case std::filesystem::file_type::regular: {
      std::string text;
      if (ReadWholeFile(path, &text) != ReadStatus::kOk) return false;
      lines = SplitLogText(text);
      break;
    }
    default:
      return false;  // a directory, a FIFO that would block the read, ...
  }
  lines.push_back(line);
  return ReplaceFile(path, JoinLines(lines));
}

}  // namespace

std::string ErrorLogPath(const std::string& app_dir) { return JoinPath(app_dir, kErrorLogName); }

bool AppendErrorLogLine(const std::string& path, const std::string& line) {
  if (path.empty()) return false;
  try {
    std::lock_guard<std::mutex> lock(AppendMutex());
    return Append(path, line);
  } catch (const std::exception&) {
    return false;  // out of memory on a huge log: the caller still goes on
  }
}

}  // namespace haldwick
