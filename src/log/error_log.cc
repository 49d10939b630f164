#include "log/error_log.h"

#include <exception>
#include <mutex>

#include "platform/file.h"

namespace haldwick {
namespace {

// Two threads log faults (the fetch side and the POP3 server thread); the
// check of the last byte, the rotation and the write of one append belong
// together, so they take turns.
std::mutex& AppendMutex() {
  static std::mutex* mutex = new std::mutex;  // outlives detached workers at exit
  return *mutex;
}

std::string OlderLogPath(const std::string& path) {
  std::string::size_type slash = path.rfind(kPathSeparator);
  return slash == std::string::npos ? std::string(kOlderErrorLogName)
                                    : JoinPath(path.substr(0, slash), kOlderErrorLogName);
}

std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind(kPathSeparator);
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool Append(const std::string& path, const std::string& line) {
  OutputFile log;
  if (!log.OpenForAppend(path)) return false;
  const std::int64_t length = log.Length();
  const int last = log.LastByte();
  std::string text = length > 0 && last != '\n' && last != '\r' ? "\r\n" : "";
  text.append(line);
  text.append("\r\n");
  if (length > 0 && length + static_cast<std::int64_t>(text.size()) > kErrorLogRotateBytes) {
    // A log that cannot be renamed keeps growing rather than losing the line.
    log.Close();
    if (RenameFile(path, OlderLogPath(path))) {
      SyncDirectory(DirectoryOf(path));
      text = line + "\r\n";
    }
    if (!log.OpenForAppend(path)) return false;
  }
  return log.Write(text) && log.Sync() && log.Close();
}

}  // namespace

std::string ErrorLogPath(const std::string& app_dir) { return JoinPath(app_dir, kErrorLogName); }

bool AppendErrorLogLine(const std::string& path, const std::string& line) {
  if (path.empty()) return false;
  try {
    std::lock_guard<std::mutex> lock(AppendMutex());
    return Append(path, line);
  } catch (const std::exception&) {
    return false;  // out of memory: the caller still goes on
  }
}

}  // namespace haldwick
