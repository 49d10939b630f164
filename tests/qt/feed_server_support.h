// A stand-in for the mail CGI over loopback: it answers every request with
// one fixed response and closes, as the CGI's web server does. It can hold
// the responses back, so a test sees the window while a fetch runs.
#ifndef HALDWICK_TESTS_QT_FEED_SERVER_SUPPORT_H_
#define HALDWICK_TESTS_QT_FEED_SERVER_SUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace haldwick::testing {

// "HTTP/1.0 200 OK", a header, then one record per (id, message): the
// separator line, the id line, the message lines (each ends in CR LF) and
// the end line.
std::string FeedResponse(const std::vector<std::pair<std::string, std::string>>& messages);

class FeedServer {
 public:
  // Listens on 127.0.0.1 at a free port.
  explicit FeedServer(std::string response);
  // Lets a held response go, stops listening and waits for the thread.
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  std::string Url(const std::string& path = "/cgi-bin/mail.cgi") const;

  // While held, a request is answered only after Release (or after 10 s).
  void Hold();
  void Release();

  // How many requests have come (each one whole, up to its empty line).
  int requests() const;

 private:
  void Serve();

  const std::string response_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool held_ = false;
  bool stopping_ = false;
  int requests_ = 0;
  std::thread thread_;
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_QT_FEED_SERVER_SUPPORT_H_
