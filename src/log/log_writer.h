// The pair of log writers that the fetch worker and the POP3 server thread
// each own: AddLog for the activity log pane, AddErrorLog for a fault.
#ifndef HALDWICK_LOG_LOG_WRITER_H_
#define HALDWICK_LOG_LOG_WRITER_H_

#include <atomic>
#include <string>
#include <string_view>

namespace haldwick {

// The activity log pane as a writer sees it (the main window's Memo).
class LogSink {
 public:
  // Main thread. Adds `text` at the end; a text with line breaks becomes
  // several lines.
  virtual void AppendToMemo(std::string_view text) = 0;

 protected:
  ~LogSink() = default;
};

inline constexpr char kHTTPLogLabel[] = " HTTP : ";
inline constexpr char kPOP3ServerLogLabel[] = " POP3 Server : ";

class LogWriter {
 public:
  // `label` goes between time stamp and message of every error line;
  // `error_log_path` is the file those lines are appended to (ErrorLogPath);
  // `pane` shows the lines (null: they go nowhere) and outlives the writer.
  LogWriter(std::string label, std::string error_log_path, LogSink* pane);

  // The line handed to the main thread by the last AddLog. Written just
  // before the main-thread call and read inside it while the caller waits.
  std::string LogText;

  // Appends `line` unchanged to the pane in a main-thread call (at once on
  // the main thread; otherwise waits until it has run). A text with line
  // breaks becomes several lines.
  void AddLog(const std::string& line);

  // Builds time stamp + label + message, appends it to the error log, then
  // AddLog("Error: " + that line), so the file holds a line before the pane
  // shows it. A log file that cannot be read or written is skipped; the pane
  // copy still appears. Never throws for the file's sake.
  void AddErrorLog(const std::string& message);

  // How many faults AddErrorLog has reported so far.
  int ErrorCount() const { return error_count_.load(); }

  const std::string& label() const { return label_; }
  const std::string& error_log_path() const { return error_log_path_; }

 private:
  const std::string label_;
  const std::string error_log_path_;
  LogSink* const pane_;
  // The fetch worker's faults come from its own thread and, during the
  // store, from the main thread while it waits.
  std::atomic<int> error_count_{0};
};

}  // namespace haldwick

#endif  // HALDWICK_LOG_LOG_WRITER_H_
