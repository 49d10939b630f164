/*
 * Answers HTTP requests with one fixed response from a single thread, one connection after
 * another. The test's thread sets held_ and stopping_ and reads requests_ under mutex_; the
 * serving thread waits on changed_ between counting a request and answering it, so a held request
 * is already counted.
 */
#include "feed_server_support.h"

#include <memory>

#include "platform/tcp.h"
#include "support/test_sockets.h"

namespace haldwick::testing {
namespace {

constexpr std::chrono::seconds kHoldLimit{10};
constexpr std::chrono::seconds kRequestLimit{5};

}  // namespace

std::string FeedResponse(const std::vector<std::pair<std::string, std::string>>& messages) {
  std::string response = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  for (const auto& [id, message] : messages) {
    response += "haldwickhaldwickhaldwickhaldwick\r\n" + id + "\r\n" + message + ".\r\n";
  }
  return response;
}

FeedServer::FeedServer(std::string response) : response_(std::move(response)) {
  listen_fd_ = ListenTcp("127.0.0.1", 0, 8, &port_);
  // Without a listening socket no thread starts, and the destructor then skips the wake-up and the
  // join.
  if (listen_fd_ >= 0) thread_ = std::thread([this] { Serve(); });
}

FeedServer::~FeedServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the wake-up connection, so that Serve finds it when accept returns and leaves its
    // loop.
    stopping_ = true;
    held_ = false;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    // A connection of our own wakes the blocked accept.
    CloseFd(ConnectTcp("127.0.0.1", port_));
    thread_.join();
  }
  // The socket is closed after the join, since Serve uses the descriptor until it returns.
  CloseFd(listen_fd_);
}

std::string FeedServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FeedServer::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
}

void FeedServer::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

int FeedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void FeedServer::Serve() {
  for (;;) {
    const int fd = AcceptTcp(listen_fd_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        CloseFd(fd);
        return;
      }
    }
    if (fd < 0) continue;
    auto connection = std::make_unique<TcpConnection>(fd);
    std::string request;
    char buffer[2048];
    const auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
    while (request.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      // Short waits of 100 ms let the loop look at the 5 s deadline again when a client sends
      // nothing.
      long got = connection->Receive(buffer, sizeof buffer, std::chrono::milliseconds(100));
      if (got == Connection::kTimedOut) continue;
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++requests_;
    changed_.notify_all();
    changed_.wait_for(lock, kHoldLimit, [this] { return !held_ || stopping_; });
    // Sending without the lock keeps requests() and Release() from waiting on a slow client.
    lock.unlock();
    connection->SendAll(response_);
  }
}

}  // namespace haldwick::testing
