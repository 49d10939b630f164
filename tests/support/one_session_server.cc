#include "support/one_session_server.h"

#include <stdexcept>

#include "platform/tcp.h"
#include "product/application_title.h"
#include "support/test_sockets.h"

namespace haldwick::testing {

POP3SessionTiming TestSessionTiming(std::chrono::milliseconds limit) {
  POP3SessionTiming timing;
  timing.autologout = limit;
  timing.login_time = limit;
  timing.failed_login_delay = std::chrono::milliseconds(0);
  return timing;
}

OneSessionServer::OneSessionServer(std::string user, std::string password, std::string mail_box_dir,
                                   POP3SessionTiming timing) {
  listen_fd_ = ListenTcp("127.0.0.1", 0, 1, &port_);
  if (listen_fd_ < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  thread_ = std::thread(&OneSessionServer::Serve, this, std::move(user), std::move(password),
                        std::move(mail_box_dir), timing);
}

OneSessionServer::~OneSessionServer() {
  bool wake_accept = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (connection_ != nullptr) connection_->Shutdown();
    wake_accept = !accepted_;
  }
  // A connection of our own is the portable way to end a blocked accept.
  if (wake_accept) CloseFd(ConnectTcp("127.0.0.1", port_));
  thread_.join();
}

std::optional<std::string> OneSessionServer::WaitForEnd(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_cv_.wait_for(lock, limit, [&] { return result_.has_value(); });
  return result_;
}

void OneSessionServer::Serve(std::string user, std::string password, std::string mail_box_dir,
                             POP3SessionTiming timing) {
  int fd = AcceptTcp(listen_fd_);
  // One connection only: later clients are refused at once instead of
  // waiting in the queue.
  CloseFd(listen_fd_);
  std::string outcome;
  {
    TcpConnection connection(fd);
    bool run;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      accepted_ = true;
      run = fd >= 0 && !stopping_;
      if (run) connection_ = &connection;
    }
    if (!run) {
      outcome = "<not served>";
    } else {
      try {
        MPOP3Session session(timing);
        session.InitializeMailbox(connection, user, password, mail_box_dir);
        session.Authorization();
        session.Transaction();
        session.Update();
        // A failed sign-off is ignored, as the server thread does.
        connection.SendAll(std::string("+OK ") + kApplicationTitle + " signing off.\r\n");
      } catch (const std::exception& e) {
        outcome = e.what();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    connection_ = nullptr;
  }  // the connection closes here, before the result is visible
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = outcome;
  ended_cv_.notify_all();
}

}  // namespace haldwick::testing
