// A test-only POP3 server for one connection: listens on 127.0.0.1 (a free
// port), accepts ONE connection and runs one MPOP3Session on it on its own
// thread, in the order the server thread uses: InitializeMailbox,
// Authorization, Transaction, Update, then the sign-off line. It records the
// failure text, if any. Everything it does is bounded in time: the session
// has an autologout, and the destructor ends a session in progress (or a
// wait for the client) at once and joins the thread.
#ifndef HALDWICK_TESTS_SUPPORT_ONE_SESSION_SERVER_H_
#define HALDWICK_TESTS_SUPPORT_ONE_SESSION_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pop3/pop3_session.h"

namespace haldwick {
class TcpConnection;
}

namespace haldwick::testing {

// Session limits for tests: the autologout and the login time are both
// `limit`, and a wrong password is answered at once.
POP3SessionTiming TestSessionTiming(std::chrono::milliseconds limit = std::chrono::seconds(20));

class OneSessionServer {
 public:
  OneSessionServer(std::string user, std::string password, std::string mail_box_dir,
                   POP3SessionTiming timing = TestSessionTiming());
  ~OneSessionServer();
  OneSessionServer(const OneSessionServer&) = delete;
  OneSessionServer& operator=(const OneSessionServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Waits up to `limit` for the session to end. Returns its failure text,
  // "" when it ended with QUIT, its update and the sign-off, or nullopt
  // when it is still running.
  std::optional<std::string> WaitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  void Serve(std::string user, std::string password, std::string mail_box_dir,
             POP3SessionTiming timing);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;

  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool stopping_ = false;
  bool accepted_ = false;
  TcpConnection* connection_ = nullptr;  // while a session runs
  std::optional<std::string> result_;

  std::thread thread_;
};

}  // namespace haldwick::testing

#endif  // HALDWICK_TESTS_SUPPORT_ONE_SESSION_SERVER_H_
