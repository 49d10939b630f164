/*
 * Sends a fault to the error log file first and then, through AddLog, to the pane on the main
 * thread.
 */
#include "log/log_writer.h"

#include <utility>

#include "log/error_log.h"
#include "log/time_stamp.h"
#include "platform/main_thread.h"

namespace haldwick {

LogWriter::LogWriter(std::string label, std::string error_log_path, LogSink* pane)
    : label_(std::move(label)), error_log_path_(std::move(error_log_path)), pane_(pane) {}

void LogWriter::AddLog(const std::string& line) {
  LogText = line;
  CallOnMainThread([this] {
    if (pane_ != nullptr) pane_->AppendToMemo(LogText);
  });
}

void LogWriter::AddErrorLog(const std::string& message) {
  ++error_count_;
  // The label brings its own blanks, as " HTTP : " does, so nothing is added between the parts.
  const std::string line = LogTimeStamp() + label_ + message;
  AppendErrorLogLine(error_log_path_, line);
  AddLog("Error: " + line);
}

}  // namespace haldwick
