// ERROR_LOG.TXT: one line per fault, each followed by CR LF, appended in
// place. Once it would pass kErrorLogRotateBytes it becomes ERROR_LOG.1.TXT
// (the older one goes) and a new log begins.
#ifndef HALDWICK_LOG_ERROR_LOG_H_
#define HALDWICK_LOG_ERROR_LOG_H_

#include <cstdint>
#include <string>

namespace haldwick {

inline constexpr char kErrorLogName[] = "ERROR_LOG.TXT";
inline constexpr char kOlderErrorLogName[] = "ERROR_LOG.1.TXT";
// Two logs of this size keep months of faults, and neither grows without end.
inline constexpr std::int64_t kErrorLogRotateBytes = 1024 * 1024;

// app_dir + "/ERROR_LOG.TXT".
std::string ErrorLogPath(const std::string& app_dir);

// Appends `line` + CR LF to the error log at `path` with one write to the
// end of the file, then flushes it to the disk, so a crash loses at most the
// line being written and never an earlier one. A last line without a line
// break gets its CR LF first; nothing else already in the file changes. When
// the log would pass kErrorLogRotateBytes, it is renamed first to
// kOlderErrorLogName beside it, replacing that file, and the line starts a
// new log. A path that exists but is no regular file (a directory, a FIFO)
// is left untouched. Appends are serialised across the process. Never
// throws, never waits for anything but another append; returns whether the
// line reached the file. Any thread.
bool AppendErrorLogLine(const std::string& path, const std::string& line);

}  // namespace haldwick

#endif  // HALDWICK_LOG_ERROR_LOG_H_
