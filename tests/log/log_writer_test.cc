/*
 * Tests the error log file, its time stamps and the LogWriter that writes a fault to the file and
 * copies it to a form's memo. The first tests call the append and stamp functions directly; the
 * LogWriterTest fixture adds a form with a recording view and makes the test thread the main
 * thread. Because the pane is served there, tests that log from a worker must keep running the
 * main-thread queue until the worker is done, or its calls would wait for nobody.
 * RunMainThreadUntil and RunOnWorker do this under a time limit.
 */
#include "log/log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/form1.h"
#include "log/error_log.h"
#include "log/time_stamp.h"
#include "platform/main_thread.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using testing::TempDir;

constexpr auto kMainLoopLimit = std::chrono::seconds(10);

// Runs this thread's main-thread queue until `done` holds; false when the
// limit passed first.
bool RunMainThreadUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kMainLoopLimit;
  while (!done()) {
    // The limit is looked at only after `done` has failed, so a condition that comes true late in
    // the last wait still counts as met.
    if (std::chrono::steady_clock::now() > deadline) return false;
    WaitForMainThreadTask(std::chrono::milliseconds(10));
    RunPendingMainThreadTasks();
  }
  // A task may have been queued between the last run and the moment `done` came true; running the
  // queue once more lets the caller see its effects.
  RunPendingMainThreadTasks();
  return true;
}

// Runs `body` on a worker thread while this thread serves as main thread.
// When the worker stalls, `unstick` frees it so that it can be joined.
bool RunOnWorker(const std::function<void()>& body, const std::function<void()>& unstick = {}) {
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    body();
    finished = true;
  });
  bool in_time = RunMainThreadUntil([&] { return finished.load(); });
  if (!in_time && unstick) unstick();
  // Once freed, the worker may still need the main thread to finish its call, so the queue is
  // served again before the join. When the body ended in time this returns at once. The result is
  // ignored: a worker that had to be freed still counts as stalled.
  RunMainThreadUntil([&] { return finished.load(); });
  worker.join();
  return in_time;
}

// A window that records where and what the pane receives.
class PaneView : public FormView {
 public:
  std::function<void(const std::vector<std::string>&)> on_lines;
  std::atomic<int> lines_seen{0};
  bool all_on_main_thread = true;

  void LogLinesAppended(const std::vector<std::string>& lines) override {
    if (!IsMainThread()) all_on_main_thread = false;
    // The hook runs before the count goes up, so a worker that reads `lines_seen` sees only lines
    // whose hook has already returned.
    if (on_lines) on_lines(lines);
    lines_seen += static_cast<int>(lines.size());
  }
};

class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stamp patterns below hold only for the C locale's date and time formats, so the locale
    // is fixed for each test.
    std::setlocale(LC_TIME, "C");
    BecomeMainThread();
    form_.SetView(&view_);
  }

  std::string LogPath() const { return dir_.Join("ERROR_LOG.TXT"); }

  // Must stay ahead of `form_`: members are initialized in order of declaration, and the form
  // takes its path from this directory.
  TempDir dir_;
  TForm1 form_{dir_.path()};
  PaneView view_;
};

// Whether `text` has the shape of `pattern`, where '#' stands for a digit.
bool Matches(std::string_view text, std::string_view pattern) {
  // Equal lengths keep `pattern[i]` within range and rule out extra text at the end.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters because isdigit is undefined for negative values, which a plain char above
    // 127 can have.
    if (pattern[i] == '#' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                          : text[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

// A C-locale log time stamp: short date, one blank, long time.
constexpr std::string_view kStamp = "##/##/## ##:##:##";

bool IsStampedLine(const std::string& line) {
  // The length test comes first so that a short line is refused before it is cut. What follows the
  // 17 stamp characters must begin with one of the two labels; rfind at position 0 is a prefix
  // test.
  if (line.size() < kStamp.size() || !Matches(line.substr(0, kStamp.size()), kStamp)) return false;
  const std::string rest = line.substr(kStamp.size());
  return rest.rfind(" HTTP : ", 0) == 0 || rest.rfind(" POP3 Server : ", 0) == 0;
}

TEST(ErrorLogTest, AppendAddsOneCrLfLineAndLeavesTheRestAsItIs) {
  struct Case {
    const char* name;
    bool exists;
    std::string before;
    std::string after;
  };
  // Only a last line without any break gets one before the new line: "a\r\nb" gains CR LF and then
  // L, while a closing LF or CR is accepted as it is. The strings with a NUL need explicit lengths
  // (8 and 11 bytes), since the usual constructor would stop at the NUL.
  const Case cases[] = {
      {"no file yet", false, "", "L\r\n"},
      {"empty file", true, "", "L\r\n"},
      {"CR LF lines", true, "a\r\nb\r\n", "a\r\nb\r\nL\r\n"},
      {"unterminated last line", true, "a\r\nb", "a\r\nb\r\nL\r\n"},
      {"LF only", true, "a\nb\n", "a\nb\nL\r\n"},
      {"lone CR", true, "a\rb\r", "a\rb\rL\r\n"},
      {"empty lines kept", true, "\r\n\n", "\r\n\nL\r\n"},
      {"NUL loses nothing after it", true, std::string("a\0b\r\nc\r\n", 8),
       std::string("a\0b\r\nc\r\nL\r\n", 11)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.exists) dir.Write("ERROR_LOG.TXT", c.before);
    EXPECT_TRUE(AppendErrorLogLine(dir.Join("ERROR_LOG.TXT"), "L")) << c.name;
    EXPECT_EQ(dir.Read("ERROR_LOG.TXT"), c.after) << c.name;
    EXPECT_FALSE(dir.Exists("ERROR_LOG.1.TXT")) << c.name;
  }
}

// The identity of the file at `path` (device and inode), or {0, 0}.
std::pair<dev_t, ino_t> FileIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

TEST(ErrorLogTest, LinesAreAppendedToTheSameFile) {
  TempDir dir;
  const std::string path = dir.Join("ERROR_LOG.TXT");
  dir.Write("ERROR_LOG.TXT", "first\r\n");
  const auto before = FileIdentity(path);
  // A reader that keeps the log open (tail -f) sees every later line.
  std::ifstream reader(path, std::ios::binary);
  ASSERT_TRUE(AppendErrorLogLine(path, "second"));
  ASSERT_TRUE(AppendErrorLogLine(path, "third"));
  EXPECT_EQ(FileIdentity(path), before);
  // The stream was opened before both appends and is read only now. Had the log been replaced by a
  // new file, it would still be on the old one and miss the later lines.
  std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "first\r\nsecond\r\nthird\r\n");
}

TEST(ErrorLogTest, LogThatWouldPassOneMebibyteBecomesTheOlderLog) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string line = "12/31/99 23:59:59 HTTP : Recv Error.";  // 36 bytes, 38 with CR LF
  struct Case {
    const char* name;
    std::size_t size_before;  // of a log of "x" lines, at most 100 bytes each
    bool older_log_before;
    bool rotated;
  };
  // The line adds 38 bytes, so a log of 1,048,538 bytes ends at exactly 1,048,576 and stays, while
  // one byte more makes it rotate. The size is judged with the new line included, and the line
  // then opens the new log.
  const Case cases[] = {
      {"far below", 1000, false, false},
      {"reaching exactly 1 MiB", kMiB - 38, true, false},
      {"one byte past", kMiB - 37, false, true},
      {"one byte past, older log replaced", kMiB - 37, true, true},
      {"already past from before", 3 * kMiB, false, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string before;
    while (before.size() < c.size_before) {
      // Each round adds at most 100 bytes, two of them CR LF. A remainder of 1 would make the
      // unsigned subtraction wrap around, so a new size must not leave one; the present sizes
      // leave 0, 38, 39 and 28.
      before.append(std::min<std::size_t>(c.size_before - before.size(), 100) - 2, 'x');
      before.append("\r\n");
    }
    dir.Write("ERROR_LOG.TXT", before);
    if (c.older_log_before) dir.Write("ERROR_LOG.1.TXT", "ancient\r\n");
    ASSERT_TRUE(AppendErrorLogLine(dir.Join("ERROR_LOG.TXT"), line)) << c.name;
    if (c.rotated) {
      EXPECT_EQ(dir.Read("ERROR_LOG.1.TXT"), before) << c.name;
      EXPECT_EQ(dir.Read("ERROR_LOG.TXT"), line + "\r\n") << c.name;
    } else {
      EXPECT_EQ(dir.Read("ERROR_LOG.TXT"), before + line + "\r\n") << c.name;
      // Without rotation an older log must stay untouched, and none may appear.
      EXPECT_EQ(dir.Read("ERROR_LOG.1.TXT"), c.older_log_before ? "ancient\r\n" : "<missing>")
          << c.name;
    }
  }
}

TEST(LogTimeStampTest, CLocaleShortDateBlankLongTime) {
  std::setlocale(LC_TIME, "C");
  struct Case {
    int year, month, day, hour, minute, second;
    const char* expected;
  };
  const Case cases[] = {
      {2024, 3, 7, 9, 5, 1, "03/07/24 09:05:01"},
      {1999, 12, 31, 23, 59, 59, "12/31/99 23:59:59"},
      {2000, 1, 1, 0, 0, 0, "01/01/00 00:00:00"},
  };
  for (const Case& c : cases) {
    std::tm time{};
    // std::tm counts years from 1900 and months from 0, so 2024 and March become 124 and 2.
    time.tm_year = c.year - 1900;
    time.tm_mon = c.month - 1;
    time.tm_mday = c.day;
    time.tm_hour = c.hour;
    time.tm_min = c.minute;
    time.tm_sec = c.second;
    EXPECT_EQ(FormatLogTimeStamp(time), c.expected) << c.expected;
  }
  // The current time can't be predicted, so only its shape is checked.
  EXPECT_TRUE(Matches(LogTimeStamp(), "##/##/## ##:##:##")) << LogTimeStamp();
}

TEST_F(LogWriterTest, FirstFaultCreatesLogWithOneLineAndCopiesIt) {
  LogWriter writer(kHTTPLogLabel, LogPath(), &form_);
  writer.AddErrorLog("Connect Error.");

  const std::string file = dir_.Read("ERROR_LOG.TXT");
  ASSERT_GE(file.size(), 2u);
  // The first CR LF is also the end of the file, which proves that there is exactly one line.
  EXPECT_EQ(file.find("\r\n"), file.size() - 2) << file;
  const std::string line = file.substr(0, file.size() - 2);
  EXPECT_TRUE(Matches(line, "##/##/## ##:##:## HTTP : Connect Error.")) << line;
  // The pane copy must carry the very stamp of the file line, so the clock may not be read a
  // second time for it.
  EXPECT_EQ(form_.Memo(), std::vector<std::string>{"Error: " + line});
  EXPECT_EQ(writer.LogText, "Error: " + line);

  LogWriter pop3(kPOP3ServerLogLabel, LogPath(), &form_);
  pop3.AddErrorLog("Bind Error.");
  EXPECT_TRUE(Matches(form_.Memo().back(), "Error: ##/##/## ##:##:## POP3 Server : Bind Error."))
      << form_.Memo().back();
}

TEST_F(LogWriterTest, FileHoldsLineBeforePaneShowsIt) {
  int checked = 0;
  // The file is read while the pane is receiving the line, which is what proves the order; a check
  // after AddErrorLog returns could not tell which came first. substr(7) drops "Error: ".
  view_.on_lines = [&](const std::vector<std::string>& lines) {
    for (const std::string& shown : lines) {
      ASSERT_EQ(shown.rfind("Error: ", 0), 0u) << shown;
      EXPECT_NE(dir_.Read("ERROR_LOG.TXT").find(shown.substr(7) + "\r\n"), std::string::npos)
          << shown;
      ++checked;
    }
  };
  LogWriter http(kHTTPLogLabel, LogPath(), &form_);
  LogWriter pop3(kPOP3ServerLogLabel, LogPath(), &form_);
  ASSERT_TRUE(RunOnWorker([&] {
    http.AddErrorLog("No Data.");
    pop3.AddErrorLog("Accept Error.");
  }));
  http.AddErrorLog("Invalid UIDL Format.");  // the store step logs on the main thread
  // Guards against a hook that never ran, in which case the checks inside it would pass unnoticed.
  EXPECT_EQ(checked, 3);
}

TEST_F(LogWriterTest, AddLogFromWorkerReachesMemoOnMainThread) {
  LogWriter writer(kPOP3ServerLogLabel, LogPath(), &form_);
  int seen_after_first = -1;
  int seen_after_second = -1;
  ASSERT_TRUE(RunOnWorker([&] {
    // CR LF, LF and a lone CR each end a line, and the final CR adds no empty one, so the pane
    // gets three lines here and a fourth from the next call.
    writer.AddLog("HTTP/1.0 500 Oops\r\nServer: x\nbody\r");
    seen_after_first = view_.lines_seen;  // AddLog returns once the pane has the lines
    writer.AddLog("12/31/99 23:59:59 POP3 Server Stopped");
    seen_after_second = view_.lines_seen;
  }));
  EXPECT_EQ(seen_after_first, 3);
  EXPECT_EQ(seen_after_second, 4);
  EXPECT_TRUE(view_.all_on_main_thread);
  EXPECT_EQ(form_.Memo(), (std::vector<std::string>{"HTTP/1.0 500 Oops", "Server: x", "body",
                                                    "12/31/99 23:59:59 POP3 Server Stopped"}));
  EXPECT_FALSE(dir_.Exists("ERROR_LOG.TXT"));  // AddLog never touches the error log
}

TEST_F(LogWriterTest, ConcurrentAppendsLoseNoLine) {
  constexpr int kFaultsPerWriter = 25;
  LogWriter http(kHTTPLogLabel, LogPath(), &form_);
  LogWriter pop3(kPOP3ServerLogLabel, LogPath(), &form_);
  LogWriter store(kHTTPLogLabel, LogPath(), &form_);
  std::atomic<int> workers_done{0};
  auto fault_loop = [&](LogWriter& writer, const std::string& tag) {
    for (int i = 0; i < kFaultsPerWriter; ++i) writer.AddErrorLog(tag + std::to_string(i) + ".");
    ++workers_done;
  };
  std::thread a(fault_loop, std::ref(http), "http ");
  std::thread b(fault_loop, std::ref(pop3), "pop3 ");
  // Meanwhile the main thread logs too, as a store step does, between
  // running the workers' calls.
  int stored = 0;
  // The condition does work of its own: each poll logs one store line until there are 25, so
  // main-thread logging alternates with the tasks queued by the two workers. It holds only when
  // all three writers are through.
  bool in_time = RunMainThreadUntil([&] {
    if (stored < kFaultsPerWriter) store.AddErrorLog("store " + std::to_string(stored++) + ".");
    return workers_done == 2 && stored == kFaultsPerWriter;
  });
  a.join();
  b.join();
  ASSERT_TRUE(in_time);

  const std::string file = dir_.Read("ERROR_LOG.TXT");
  std::set<std::string> messages;
  std::size_t start = 0;
  // Every round moves `start` past one CR LF. It ends equal to the file size only if nothing
  // follows the last break, which is checked after the loop.
  for (std::size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = file.substr(start, end - start);
    EXPECT_TRUE(IsStampedLine(line)) << line;
    // Cuts after the last " : ", so "... HTTP : http 7." yields "http 7."; the tags must therefore
    // not contain that separator.
    messages.insert(line.substr(line.rfind(" : ") + 3));
  }
  EXPECT_EQ(start, file.size()) << "last line lacks CR LF";
  EXPECT_EQ(messages.size(), 3u * kFaultsPerWriter);
  for (const char* tag : {"http ", "pop3 ", "store "}) {
    for (int i = 0; i < kFaultsPerWriter; ++i) {
      EXPECT_EQ(messages.count(tag + std::to_string(i) + "."), 1u) << tag << i;
    }
  }
  EXPECT_EQ(form_.Memo().size(), 3u * kFaultsPerWriter);
}

TEST_F(LogWriterTest, UnusableLogNeitherStallsNorThrowsAndCopyAppears) {
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> make;  // returns the log path
  };
  const Case cases[] = {
      {"log is a directory",
       [](const TempDir& d) {
         std::string path = d.Join("ERROR_LOG.TXT");
         std::filesystem::create_directory(path);
         return path;
       }},
      {"log is a FIFO",
       [](const TempDir& d) {
         std::string path = d.Join("ERROR_LOG.TXT");
         // An ASSERT can't be used here, because it returns without a value and this lambda
         // returns the path.
         EXPECT_EQ(std::system(("mkfifo " + path).c_str()), 0);
         return path;
       }},
      {"application directory missing",
       [](const TempDir& d) { return d.Join("gone/ERROR_LOG.TXT"); }},
      {"no path given", [](const TempDir&) { return std::string(); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = c.make(dir);
    std::error_code ignored;
    // The error_code overload keeps a missing path from throwing. The type is compared at the end
    // to show that the writer neither replaced the directory or FIFO nor created what was missing.
    const auto type_before = std::filesystem::status(path, ignored).type();
    // The form is shared by all cases, so its memo is emptied for the size check of one line
    // below.
    form_.ClearMemo();
    LogWriter writer(kPOP3ServerLogLabel, path, &form_);
    bool threw = false;
    // A reader blocked on the FIFO gets its end of file from a writer.
    auto unstick = [&] { std::ofstream(path, std::ios::binary).flush(); };
    ASSERT_TRUE(RunOnWorker(
        [&] {
          // An exception leaving a thread's function would end the whole test program, so it is
          // caught on the worker and reported after the join.
          try {
            writer.AddErrorLog("Update Error.");
          } catch (...) {
            threw = true;
          }
        },
        unstick))
        << c.name << ": stalled";
    EXPECT_FALSE(threw) << c.name;
    ASSERT_EQ(form_.Memo().size(), 1u) << c.name;
    EXPECT_TRUE(Matches(form_.Memo()[0], "Error: ##/##/## ##:##:## POP3 Server : Update Error."))
        << c.name << ": " << form_.Memo()[0];
    EXPECT_FALSE(AppendErrorLogLine(path, "x")) << c.name;
    EXPECT_EQ(std::filesystem::status(path, ignored).type(), type_before) << c.name;
  }
}

TEST_F(LogWriterTest, WithoutWindowLinesGoNowhere) {
  // With no form the pane copy is dropped, yet the call must still return on a worker and the file
  // must still get its line.
  LogWriter writer(kHTTPLogLabel, LogPath(), nullptr);
  ASSERT_TRUE(RunOnWorker([&] { writer.AddErrorLog("Recv Error."); }));
  EXPECT_TRUE(form_.Memo().empty());
  EXPECT_NE(dir_.Read("ERROR_LOG.TXT").find(" HTTP : Recv Error.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace haldwick
