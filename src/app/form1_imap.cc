// The IMAP server control of the main window, beside POP3's. A new server
// thread is created only while no thread exists: a start asked while one
// still ends (a restart) is kept and made by the old thread's last call,
// ShowImapWaiting, so at most one thread listens.
#include "app/form1.h"
#include "imap/imap_server_thread.h"
#include "imap/inbox_view.h"

namespace haldwick {

imap::ImapServerSettings TForm1::CopyImapServerSettings() const {
  imap::ImapServerSettings copy;
  copy.IMAPPort = settings.IMAPPort;
  copy.IMAPSPort = settings.IMAPSPort;
  copy.localhostonly = settings.localhostonly;
  copy.USER = settings.USER;
  copy.PASS = settings.PASS;
  copy.hostList = settings.hostList.Strings;
  copy.UseTLS = settings.UseTLS;
  copy.RequireTLS = settings.RequireTLS;
  copy.TLSCert = settings.TLSCert;
  copy.TLSKey = settings.TLSKey;
  return copy;
}

void TForm1::ShowImapWaiting() {
  imapThread = nullptr;
  TellWorkerEnded();
  if (imap_restart_pending_) {
    imap_restart_pending_ = false;
    StartIMAPServer();
  }
}

void TForm1::StartIMAPServer() {
  if (settings.IMAPPort == 0) return;
  if (imapThread != nullptr) {
    imap_restart_pending_ = true;
    return;
  }
  if (imapViews == nullptr) {
    own_imap_views_ = std::make_unique<imap::InboxViewFactory>(mailbox, mailBoxDir);
    imapViews = own_imap_views_.get();
  }
  imapThread =
      WorkerThread::Start<imap::ImapServerThread>(*this, *imapViews, appDir, timings.imapServer);
}

void TForm1::StopIMAPServer() {
  imap_restart_pending_ = false;
  if (imapThread != nullptr) imapThread->StopServer();
}

void TForm1::RestartIMAPServer() {
  StopIMAPServer();
  StartIMAPServer();
}

}  // namespace haldwick
