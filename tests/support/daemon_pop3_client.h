// A small blocking POP3 client for tests of the POP3 server: it connects
// over loopback (from a chosen 127.0.0.X source address) and reads replies
// line by line, every wait bounded.
#ifndef HALDWICK_TESTS_SUPPORT_DAEMON_POP3_CLIENT_H_
#define HALDWICK_TESTS_SUPPORT_DAEMON_POP3_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace haldwick {
class TcpConnection;
}

namespace haldwick::testing {

class Pop3TestClient {
 public:
  // What ReadLine gives instead of a line.
  static constexpr char kClosed[] = "<closed>";
  static constexpr char kTimedOut[] = "<timeout>";

  // Connects to 127.0.0.1:port, from `source` when given.
  explicit Pop3TestClient(std::uint16_t port, const std::string& source = "");
  ~Pop3TestClient();
  Pop3TestClient(const Pop3TestClient&) = delete;
  Pop3TestClient& operator=(const Pop3TestClient&) = delete;

  bool connected() const { return connection_ != nullptr; }

  // One line, CR LF included, or kClosed / kTimedOut.
  std::string ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // A multi-line reply through its "." CR LF line (an "-ERR" reply: its one
  // line), or what came before the peer closed or the time ran out,
  // followed by kClosed / kTimedOut.
  std::string ReadMultiLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Everything until the peer closes; ends in kClosed or kTimedOut.
  std::string ReadUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));

  bool Send(std::string_view bytes);
  // Sends `line` + CR LF and reads the one-line reply.
  std::string Command(std::string_view line);
  // USER and PASS; true when both were accepted (after reading the greeting
  // when `read_greeting`).
  bool LogIn(const std::string& user, const std::string& password, bool read_greeting = true);

  // Ends the connection at once, without QUIT.
  void Drop();

 private:
  // Receives more bytes into buffer_; false when closed or timed out (and
  // `why` says which).
  bool Fill(std::chrono::steady_clock::time_point deadline, std::string* why);

  std::unique_ptr<TcpConnection> connection_;
  std::string buffer_;
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_DAEMON_POP3_CLIENT_H_
