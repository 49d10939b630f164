// What the IMAP server thread talks to: the main window (TForm1), which
// gives the settings and shows the server's state, and the factory that
// opens INBOX for each session.
#ifndef HALDWICK_IMAP_IMAP_SERVER_HOST_H_
#define HALDWICK_IMAP_IMAP_SERVER_HOST_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imap/imap_session.h"
#include "imap/mailbox_view.h"
#include "log/log_writer.h"

namespace haldwick::imap {

inline constexpr char kImapServerLogLabel[] = " IMAP Server : ";
inline constexpr std::int32_t kDefaultImapPort = 1143;

// The settings one run of the server serves with: the POP3 server's users,
// access list and TLS, on ports of its own.
struct ImapServerSettings {
  std::int32_t IMAPPort = kDefaultImapPort;
  std::int32_t IMAPSPort = 0;  // implicit TLS; 0: none
  bool localhostonly = true;
  std::string USER;
  std::string PASS;
  std::vector<std::string> hostList;
  bool UseTLS = true;  // STARTTLS on the IMAP port
  bool RequireTLS = false;
  std::string TLSCert;
  std::string TLSKey;
};

struct ImapServerTiming {
  ImapSessionTiming session;
};

// Opens INBOX for one session: the seam where the mailbox's owner plugs in.
class ImapViewFactory {
 public:
  // On the session's own thread, once per session, before its greeting.
  // Returns the session's view, or null when INBOX cannot be served (SELECT
  // and STATUS then answer NO, saying so). While the view lives the factory
  // calls `changed`, from any thread, after every change of INBOX that did
  // not come through this view (a store, another session's EXPUNGE or
  // STORE); never once the view is released.
  virtual std::shared_ptr<ImapMailboxView> OpenInbox(std::function<void()> changed) = 0;

 protected:
  ~ImapViewFactory() = default;
};

class ImapServerHost : public virtual LogSink {
 public:
  // Main thread: a copy of the settings as they are now.
  virtual ImapServerSettings CopyImapServerSettings() const = 0;
  // Main thread, the thread's last call on every way out: the server is
  // gone and its handle no longer valid once this returns.
  virtual void ShowImapWaiting() = 0;

 protected:
  ~ImapServerHost() = default;
};

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_IMAP_SERVER_HOST_H_
