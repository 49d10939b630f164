// The store on its own: N new records into a mailbox that already lists M
// ids. The goal is time about linear in N + M: doubling N or M should at
// most a little more than double the time (the ratios are printed). Each
// message file is flushed to the disk, so the disk's flush rate bounds the
// records per second; --dir=/dev/shm (a tmpfs) shows the store's own cost.
//
// Usage: store_bench [--dir=PARENT] [--repeat=K]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/form1.h"
#include "log/error_log.h"
#include "log/log_writer.h"
#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/main_thread.h"
#include "retrieval/feed_format.h"
#include "retrieval/store_mail.h"

namespace {

namespace fs = std::filesystem;

// Maildir-like ids; the listed ones and the new ones share long prefixes,
// and every tenth new id is the beginning of a listed one (it gets a z).
std::string ListedId(int i) { return "1717400000.M" + std::to_string(i) + "P77.mail.example.org"; }
std::string NewId(int i) {
  return i % 10 == 0 ? "1717400000.M" + std::to_string(i) + "P77.mail"
                     : "1717500000.M" + std::to_string(i) + "P78.mail.example.org";
}

std::string MakeResponse(int n) {
  std::string message = "From: a@example.org\r\nSubject: bench\r\n\r\n";
  while (message.size() < 2000) {
    message += "The quick brown fox jumps over the lazy dog, 0123456789.\r\n";
  }
  message += ".\r\n";
  std::string response = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  for (int i = 0; i < n; ++i) {
    response += haldwick::kMailSeparatorLine;
    response += NewId(i) + "\r\n";
    response += message;
  }
  return response;
}

// Seconds for one store of `n` records over `m` listed ids, the mailbox set
// up afresh (untimed).
double TimeOneStore(const fs::path& parent, int n, int m, const std::string& response) {
  const fs::path app = parent / ("store-bench-" + std::to_string(n) + "-" + std::to_string(m));
  fs::remove_all(app);
  fs::create_directories(app / haldwick::kMailBoxDirName);
  std::vector<std::string> ids;
  ids.reserve(m);
  for (int i = 0; i < m; ++i) ids.push_back(ListedId(i));
  const std::string box = (app / haldwick::kMailBoxDirName).string();
  haldwick::MStringList list;
  list.Strings = ids;
  haldwick::SaveMailboxLists(box, list, list);

  haldwick::TForm1 form(app.string());
  haldwick::LogWriter log(haldwick::kHTTPLogLabel, haldwick::ErrorLogPath(app.string()), &form);
  const auto start = std::chrono::steady_clock::now();
  haldwick::StoreMailResult result =
      haldwick::StoreMail(response, box, app.string(), log, form.mailbox, form);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.new_messages != n || !result.completed) {
    std::fprintf(stderr, "store failed: %d of %d stored\n", result.new_messages, n);
    std::exit(1);
  }
  fs::remove_all(app);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path parent = fs::temp_directory_path();
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--dir=")) {
      parent = std::string(arg.substr(6));
    } else if (arg.starts_with("--repeat=")) {
      repeat = std::max(1, std::atoi(argv[i] + 9));
    } else {
      std::fprintf(stderr, "usage: store_bench [--dir=PARENT] [--repeat=K]\n");
      return 2;
    }
  }
  haldwick::BecomeMainThread();

  const std::vector<int> ns = {1000, 2000, 10000};
  const std::vector<int> ms = {10000, 20000, 100000};
  std::vector<std::vector<double>> best(ns.size(), std::vector<double>(ms.size()));
  std::printf("%8s %8s %10s %14s\n", "N", "M", "seconds", "records/s");
  for (std::size_t a = 0; a < ns.size(); ++a) {
    const std::string response = MakeResponse(ns[a]);
    for (std::size_t b = 0; b < ms.size(); ++b) {
      double t = 1e30;
      for (int r = 0; r < repeat; ++r)
        t = std::min(t, TimeOneStore(parent, ns[a], ms[b], response));
      best[a][b] = t;
      std::printf("%8d %8d %10.3f %14.0f\n", ns[a], ms[b], t, ns[a] / t);
      std::fflush(stdout);
    }
  }
  std::printf("\nTime ratios (linear: 2.0 for a doubling, 10.0 for ten times):\n");
  for (std::size_t b = 0; b < ms.size(); ++b) {
    std::printf("  M=%-6d  N 1000->2000: %5.2f   N 1000->10000: %5.2f\n", ms[b],
                best[1][b] / best[0][b], best[2][b] / best[0][b]);
  }
  for (std::size_t a = 0; a < ns.size(); ++a) {
    std::printf("  N=%-6d  M 10000->20000: %5.2f   M 10000->100000: %5.2f\n", ns[a],
                best[a][1] / best[a][0], best[a][2] / best[a][0]);
  }
  return 0;
}
