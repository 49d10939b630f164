/*
 * Received bytes collect in buffer_, and each read method takes its reply off the front, so
 * replies that arrive in one chunk are still handed out one by one. Fill is the one place that
 * receives; the read methods set a deadline once and call it until they have enough. A lost
 * connection or a late reply shows as kClosed or kTimedOut in the returned text.
 */
#include "support/daemon_pop3_client.h"

#include <algorithm>

#include "platform/tcp.h"
#include "support/test_sockets.h"

namespace haldwick::testing {

using Clock = std::chrono::steady_clock;

// A failed connect leaves connection_ null: reads then give kClosed and Send returns false.
Pop3TestClient::Pop3TestClient(std::uint16_t port, const std::string& source) {
  int fd = ConnectTcp("127.0.0.1", port, source);
  if (fd >= 0) connection_ = std::make_unique<TcpConnection>(fd);
}

// Defined here because unique_ptr needs the complete TcpConnection to delete it, and the header
// only declares that class.
Pop3TestClient::~Pop3TestClient() = default;

bool Pop3TestClient::Fill(Clock::time_point deadline, std::string* why) {
  if (connection_ == nullptr) {
    *why = kClosed;
    return false;
  }
  // Worked out anew for each receive, so a server that sends byte by byte cannot stretch the
  // limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) {
    *why = kTimedOut;
    return false;
  }
  char chunk[4096];
  long n = connection_->Receive(chunk, sizeof(chunk), left);
  if (n > 0) {
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  *why = n == Connection::kTimedOut ? kTimedOut : kClosed;
  return false;
}

std::string Pop3TestClient::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end + 2);
      buffer_.erase(0, end + 2);
      return line;
    }
    std::string why;
    // An unfinished line stays in buffer_ for the next read.
    if (!Fill(deadline, &why)) return why;
  }
}

std::string Pop3TestClient::ReadMultiLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (buffer_.starts_with("-ERR") && buffer_.find("\r\n") != std::string::npos) {
      return ReadLine(limit);  // an error reply has one line only
    }
    auto end = buffer_.find("\r\n.\r\n");
    // The CR LF before the dot may be the one that ends the status line, so an empty list matches
    // too: in "+OK\r\n.\r\n" the match is at 3 and 8 characters are taken.
    if (end != std::string::npos) {
      std::string reply = buffer_.substr(0, end + 5);
      buffer_.erase(0, end + 5);
      return reply;
    }
    std::string why;
    if (!Fill(deadline, &why)) {
      std::string partial = std::move(buffer_);
      // The content of a moved-from string is unspecified, so it is emptied before the next read
      // appends to it.
      buffer_.clear();
      return partial + why;
    }
  }
}

std::string Pop3TestClient::ReadUntilClosed(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string why;
  while (Fill(deadline, &why)) {
  }
  std::string all = std::move(buffer_);
  buffer_.clear();
  return all + why;
}

bool Pop3TestClient::Send(std::string_view bytes) {
  return connection_ != nullptr && connection_->SendAll(bytes);
}

std::string Pop3TestClient::Command(std::string_view line) {
  if (!Send(std::string(line) + "\r\n")) return kClosed;
  return ReadLine();
}

bool Pop3TestClient::LogIn(const std::string& user, const std::string& password,
                           bool read_greeting) {
  if (read_greeting && !ReadLine().starts_with("+OK")) return false;
  return Command("USER " + user).starts_with("+OK") &&
         Command("PASS " + password).starts_with("+OK");
}

void Pop3TestClient::Drop() { connection_.reset(); }

}  // namespace haldwick::testing
