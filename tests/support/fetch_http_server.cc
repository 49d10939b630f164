/*
 * Plays a scripted HTTP peer on a background thread. Serve accepts connections one after another
 * and hands each to ServeOne, which reads and records the request, picks a reply by position and
 * passes it to Send. The test thread shares the request list, the counters and the two flags with
 * it under mutex_, and changed_ wakes waiters on both sides. A held reply therefore keeps later
 * clients waiting until Release, the destructor or the hold limit.
 */
#include "support/fetch_http_server.h"

#include <memory>

#include "platform/listen_socket.h"
#include "platform/tcp.h"
#include "support/test_sockets.h"

namespace haldwick::testing {
namespace {

constexpr std::chrono::milliseconds kRequestLimit{5000};  // to read one request
constexpr std::chrono::milliseconds kHoldLimit{30000};    // the longest a reply is held

}  // namespace

FetchHttpServer::FetchHttpServer(std::vector<HttpReply> replies, std::uint16_t port)
    : replies_(std::move(replies)) {
  listen_fd_ = ListenTcp("127.0.0.1", port, 8, &port_);
  if (listen_fd_ >= 0) thread_ = std::thread([this] { Serve(); });
}

FetchHttpServer::~FetchHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // No thread was started without a listener, and joining one that never began would throw.
  if (listen_fd_ < 0) return;
  ShutdownSocket(listen_fd_);
  thread_.join();
  // Closed only after the join, so the descriptor number cannot be reused while Serve still
  // accepts on it.
  CloseFd(listen_fd_);
}

std::string FetchHttpServer::Url(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

std::vector<std::string> FetchHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int FetchHttpServer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A connection counts once its request has been read or given up on, not when it is accepted.
  return static_cast<int>(requests_.size());
}

int FetchHttpServer::RepliesCutShort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replies_cut_short_;
}

int FetchHttpServer::RepliesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replies_sent_;
}

bool FetchHttpServer::WaitForReplies(int n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return replies_sent_ >= n; });
}

void FetchHttpServer::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void FetchHttpServer::Serve() {
  for (;;) {
    const int fd = AcceptTcp(listen_fd_);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        CloseFd(fd);
        return;
      }
    }
    ServeOne(fd);
  }
}

void FetchHttpServer::ServeOne(int fd) {
  TcpConnection connection(fd);
  std::string request;
  // One deadline spans the whole request: each receive gets only the time left, so a slow client
  // cannot stretch it. A timeout or close ends the loop early, and the partial request is still
  // recorded and answered.
  const auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const long n = connection.Receive(buffer, sizeof(buffer), left);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  HttpReply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    // The request is already recorded, so the size counts from 1: with two replies, connection 1
    // gets index 0, and connections 2 and 3 both get index 1. An empty script sends nothing.
    reply =
        replies_.empty() ? HttpReply{} : replies_[std::min(requests_.size(), replies_.size()) - 1];
  }
  // Called without the lock, because Send may block and takes mutex_ itself between trickled
  // bytes.
  const bool whole = Send(connection, reply);
  std::unique_lock<std::mutex> lock(mutex_);
  ++replies_sent_;
  if (!whole) ++replies_cut_short_;
  changed_.notify_all();
  if (reply.hold_open) {
    // The wait gives up the lock, so the counters stay readable and Release can get in.
    changed_.wait_for(lock, kHoldLimit, [this] { return released_ || stopping_; });
  }
}

bool FetchHttpServer::Send(TcpConnection& connection, const HttpReply& reply) {
  if (reply.trickle.count() <= 0) {
    if (!connection.SendAll(reply.bytes)) return false;
  } else {
    for (char byte : reply.bytes) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiting on the condition instead of sleeping lets the destructor interrupt a long
        // trickle.
        if (changed_.wait_for(lock, reply.trickle, [this] { return stopping_; })) return false;
      }
      if (!connection.SendAll(std::string_view(&byte, 1))) return false;
    }
  }
  // Only whole copies go out, so the total rounds up: 4 bytes repeated for 10 sends 3 copies, 12
  // bytes. An empty `repeat` would never advance `sent`.
  for (std::size_t sent = 0; sent < reply.repeat_bytes && !reply.repeat.empty();
       sent += reply.repeat.size()) {
    if (!connection.SendAll(reply.repeat)) return false;
  }
  return true;
}

std::string OkResponse(const std::string& body) {
  // There is no Content-Length, so the close of the connection marks the end of the body.
  return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

std::string FeedRecord(const std::string& uidl, const std::vector<std::string>& lines) {
  std::string record = "haldwickhaldwickhaldwickhaldwick\r\n" + uidl + "\r\n";
  for (const std::string& line : lines) record += line + "\r\n";
  return record + ".\r\n";
}

}  // namespace haldwick::testing
