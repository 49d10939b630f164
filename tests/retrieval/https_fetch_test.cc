// The fetch worker's https:// steps in-process, against loopback listeners
// that never answer the client hello: the no-progress limit and the user's
// stop inside the handshake, and a trust file that cannot be read, which
// stops the fetch before any connection. Real TLS servers and their
// certificates are tested end to end in https_fetch_test.py.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "log/time_stamp.h"
#include "platform/listen_socket.h"
#include "platform/tcp.h"
#include "support/fetch_harness.h"
#include "support/fetch_http_server.h"
#include "support/test_sockets.h"

namespace haldwick {
namespace {

using std::chrono::milliseconds;
using testing::FetchHarness;
using testing::FetchHttpServer;

using Lines = std::vector<std::string>;

// The activity log with the time stamp cut off every line that has one
// (every line but the "Error: " copies).
Lines MemoLines(const FetchHarness& h) {
  const std::size_t stamp = LogTimeStamp().size();
  Lines lines;
  for (const std::string& line : h.form().Memo()) {
    lines.push_back(line.starts_with("Error: ") ? line : line.substr(stamp));
  }
  return lines;
}

// Accepts connections and never reads or answers them: the client's
// connect succeeds, its hello goes out, and nothing ever comes back.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ListenTcp("127.0.0.1", 0, 4, &port_);
    thread_ = std::thread([this] {
      for (;;) {
        const int connection = AcceptTcp(fd_);
        if (connection < 0) return;  // shut down
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(connection);
      }
    });
  }
  ~SilentServer() {
    ShutdownSocket(fd_);
    thread_.join();
    CloseFd(fd_);
    for (int connection : held_) CloseFd(connection);
  }
  int Accepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(held_.size());
  }
  std::uint16_t port() const { return port_; }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/feed"; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<int> held_;
};

TEST(HttpsFetchTest, NoProgressInTheHandshakeEndsTheFetch) {
  SilentServer listener;
  FetchHarness h(milliseconds(300));
  ASSERT_TRUE(h.Fetch(listener.Url()));
  EXPECT_EQ(h.ErrorMessages(), Lines{"TLS Handshake Error."});
  const Lines memo = MemoLines(h);
  ASSERT_EQ(memo.size(), 3u);
  EXPECT_EQ(memo[1], " TLS handshake with 127.0.0.1:" + std::to_string(listener.port()) +
                         " failed ( no progress for 300 ms )");
  EXPECT_TRUE(memo[2].starts_with("Error: ") && memo[2].ends_with(" HTTP : TLS Handshake Error."))
      << memo[2];
  EXPECT_FALSE(h.MailboxHas("UIDLLIST.DAT"));
  EXPECT_EQ(h.tray.back(), TrayNormal);
}

TEST(HttpsFetchTest, StopInTheHandshakeEndsItAtOnce) {
  SilentServer listener;
  FetchHarness h(std::chrono::seconds(60));
  h.form().ReceiveURLClick(ReceiveMenuItem{listener.Url(), 0});
  ASSERT_TRUE(h.RunUntil([&] { return listener.Accepted() == 1; }, std::chrono::seconds(20)));
  h.RunFor(milliseconds(100));  // the hello is out and waits for an answer
  ASSERT_FALSE(h.FetchEnded());
  h.form().StopReceiving();
  ASSERT_TRUE(h.RunUntil([&] { return h.FetchEnded(); }, std::chrono::seconds(5)));
  EXPECT_EQ(h.ErrorMessages(), Lines{"TLS Handshake Error."});
  EXPECT_FALSE(h.MailboxHas("UIDLLIST.DAT"));
  EXPECT_TRUE(h.form().MenuEnabled(MenuItem::ReceiveMenu));
}

TEST(HttpsFetchTest, UnreadableTrustFileStopsBeforeAnyConnection) {
  FetchHttpServer server({{"HTTP/1.0 200 OK\r\n\r\n"}});
  FetchHarness h;
  h.form().settings.CAFile = h.form().appDir + "/missing-ca.pem";
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/feed";
  ASSERT_TRUE(h.Fetch(url));
  EXPECT_EQ(h.ErrorMessages(), Lines{"Certificate Error."});
  const Lines memo = MemoLines(h);
  ASSERT_EQ(memo.size(), 3u);
  EXPECT_EQ(memo[1], " Cannot check the certificate of 127.0.0.1:" + std::to_string(server.port()) +
                         " ( cannot read " + h.form().appDir +
                         "/missing-ca.pem: No such file or directory )");
  EXPECT_EQ(server.Connections(), 0);
}

}  // namespace
}  // namespace haldwick
