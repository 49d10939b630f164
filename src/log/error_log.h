// ERROR_LOG.TXT: one line per fault, appended for good. Read like a list
// file (CR LF, CR or LF end a line), written with every line followed by
// CR LF.
#ifndef HALDWICK_LOG_ERROR_LOG_H_
#define HALDWICK_LOG_ERROR_LOG_H_

#include <string>

namespace haldwick {

inline constexpr char kErrorLogName[] = "ERROR_LOG.TXT";

// app_dir + "/ERROR_LOG.TXT".
std::string ErrorLogPath(const std::string& app_dir);

// Appends `line` to the error log at `path`: reads the whole file, adds the
// line and replaces the file crash-safely, so a crash mid-append leaves the
// old file or the new one whole. Appends are serialised across the process.
// A path that exists but is no readable regular file is left untouched:
// rewriting it would drop every earlier line, and opening a FIFO would
// block. Never throws, never waits for anything but another append; returns
// whether the line reached the file. Any thread.
bool AppendErrorLogLine(const std::string& path, const std::string& line);

}  // namespace haldwick

#endif  // HALDWICK_LOG_ERROR_LOG_H_
