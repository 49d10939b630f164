// A raw HTTP listener on loopback for the fetch worker's tests: it takes
// one connection at a time on 127.0.0.1 (a free port), reads the request up
// to its empty line, records the exact bytes, and answers as its script
// says: bytes to send, then close, or hold the connection open. Every wait
// is bounded; the destructor stops it and joins its thread.
#ifndef HALDWICK_TESTS_SUPPORT_FETCH_HTTP_SERVER_H_
#define HALDWICK_TESTS_SUPPORT_FETCH_HTTP_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace haldwick {
class TcpConnection;
}

namespace haldwick::testing {

struct HttpReply {
  std::string bytes;       // sent once the request has arrived
  bool hold_open = false;  // then keep the connection open until Release
  // Then `repeat` again and again until `repeat_bytes` more are sent or the
  // peer stops reading: a body that never ends, as far as a client cares.
  std::string repeat = {};
  std::size_t repeat_bytes = 0;
  // Above zero: `bytes` go one byte at a time with this pause before each.
  std::chrono::milliseconds trickle{0};
};

class FetchHttpServer {
 public:
  // One reply per connection in order; the last one serves every later
  // connection too. Port 0 takes a free one.
  explicit FetchHttpServer(std::vector<HttpReply> replies, std::uint16_t port = 0);
  ~FetchHttpServer();
  FetchHttpServer(const FetchHttpServer&) = delete;
  FetchHttpServer& operator=(const FetchHttpServer&) = delete;

  // False when the port could not be had (another program holds it).
  bool listening() const { return listen_fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path_and_query = "/feed") const;

  // The request bytes of each connection, through its empty line.
  std::vector<std::string> Requests() const;
  int Connections() const;
  // How many replies have been sent whole (a held one counts once sent).
  int RepliesSent() const;
  // How many replies the peer did not take whole (it closed first).
  int RepliesCutShort() const;
  // Waits until `n` replies have been sent; false when `limit` passes.
  bool WaitForReplies(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Closes every held connection (and those still to come once sent).
  void Release();

 private:
  void Serve();
  void ServeOne(int fd);
  // Sends `reply` whole; false when the peer stopped taking it.
  bool Send(TcpConnection& connection, const HttpReply& reply);

  std::vector<HttpReply> replies_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  int replies_sent_ = 0;
  int replies_cut_short_ = 0;
  bool released_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The bytes of a response with status 200 and the given body.
std::string OkResponse(const std::string& body);

// One feed record: separator line, id line, message lines (each given
// without line end; CR LF is added), end line. Lines are sent as given:
// the caller dot-stuffs.
std::string FeedRecord(const std::string& uidl, const std::vector<std::string>& lines);

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_FETCH_HTTP_SERVER_H_
