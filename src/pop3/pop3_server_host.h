// What the POP3 server thread talks to: the main window (TForm1). The host
// outlives every server thread it starts, so a thread needs no test for it.
// Every call comes on the main thread, inside one of the thread's
// main-thread calls.
#ifndef HALDWICK_POP3_POP3_SERVER_HOST_H_
#define HALDWICK_POP3_POP3_SERVER_HOST_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "platform/server_certificate.h"
#include "pop3/pop3_session.h"

namespace haldwick {

// The settings one run of the server serves with.
struct POP3ServerSettings {
  std::int32_t Port = 0;
  bool localhostonly = true;
  std::string USER;
  std::string PASS;
  std::string mailBoxDir;
  std::vector<std::string> hostList;
  // TLS: STLS on the POP3 port, the POP3S port (0: none), whether a peer
  // that is not a loopback address must be inside TLS before USER, and the
  // PEM files of the certificate and key (both empty: the self-made pair in
  // the application directory).
  bool UseTLS = true;
  std::int32_t TLSPort = 0;
  bool RequireTLS = false;
  std::string TLSCert;
  std::string TLSKey;
};

struct POP3ServerTiming {
  // The pause after every served connection: a client that reconnects in a
  // loop cannot keep the mailbox busy. A stop ends it early.
  std::chrono::milliseconds pause_after_session{2000};
  // The limits of every session.
  POP3SessionTiming session;
};

class POP3ServerHost : public virtual LogSink {
 public:
  // A copy of the settings as they are now.
  virtual POP3ServerSettings CopyPOP3ServerSettings() const = 0;
  // The server has taken its settings and opens its socket.
  virtual void ShowPOP3Running() = 0;
  // The SHA-256 fingerprint of the certificate the server uses from now
  // on; empty when it serves without TLS.
  virtual void ShowPOP3Certificate(const std::string& fingerprint) = 0;
  // A connection is accepted (and admitted), before its session.
  virtual void POP3SessionStarted() = 0;
  // A connection has ended, whatever became of its session.
  virtual void POP3SessionEnded() = 0;
  // The certificate cannot be used, and why: the server serves plain POP3
  // only. Returns once the user has been told; the server waits for it.
  virtual void ShowCertificateUnusable(const std::string& reason) = 0;
  // A session cannot open a list file of the mailbox: its path and the
  // system's reason. Returns once the user has been told; the session waits
  // for it and then fails with "Mailbox Initialize Error.".
  virtual void ShowListUnreadable(const std::string& path, const std::string& reason) = 0;
  // The thread's last call, on every way out: the server is gone and its
  // handle is no longer valid once this returns, also when it throws.
  virtual void ShowPOP3Waiting() = 0;

 protected:
  ~POP3ServerHost() = default;
};

}  // namespace haldwick

#endif  // HALDWICK_POP3_POP3_SERVER_HOST_H_
