// One error-log line appended to logs of growing size. An append writes only
// its line and flushes it, so its time should not grow with the log: the
// printed times stay about equal from an empty log to one just below the
// rotation size, and a log of 100 MiB left by an older version costs one
// rename. The flush dominates on a real disk; --dir=/dev/shm (a tmpfs) shows
// the append's own cost.
//
// Usage: error_log_bench [--dir=PARENT] [--lines=N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "log/error_log.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLine = "12/31/99 23:59:59 POP3 Server : Recv Line Error.";

// Microseconds per append of `lines` lines to a log that starts at `size`
// bytes (the first append of an oversize log includes its rotation).
double MicrosPerAppend(const fs::path& dir, std::int64_t size, int lines) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = haldwick::ErrorLogPath(dir.string());
  {
    std::ofstream log(path, std::ios::binary);
    const std::string chunk(1023, 'x');
    for (std::int64_t written = 0; written < size; written += 1025) log << chunk << "\r\n";
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lines; ++i) {
    if (!haldwick::AppendErrorLogLine(path, std::string(kLine))) {
      std::fprintf(stderr, "append failed at %s\n", path.c_str());
      std::exit(1);
    }
  }
  const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
  fs::remove_all(dir);
  return took.count() / lines;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path parent = fs::temp_directory_path();
  int lines = 200;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--dir=")) {
      parent = std::string(arg.substr(6));
    } else if (arg.starts_with("--lines=")) {
      lines = std::atoi(argv[i] + 8);
    } else {
      std::fprintf(stderr, "usage: error_log_bench [--dir=PARENT] [--lines=N]\n");
      return 2;
    }
  }
  if (lines < 1) lines = 1;
  const fs::path dir = parent / "error-log-bench";
  std::printf("log size before     us per append (%d lines)\n", lines);
  for (std::int64_t size : {std::int64_t{0}, std::int64_t{512} * 1024, std::int64_t{1000} * 1024,
                            std::int64_t{100} * 1024 * 1024}) {
    std::printf("%10lld bytes    %10.1f\n", static_cast<long long>(size),
                MicrosPerAppend(dir, size, lines));
  }
  return 0;
}
