// The POP3 server control of the main window. A new server thread is
// created only while no thread exists: a start asked while one still runs
// (a restart) arms POP3STimer, whose tick creates the new thread once the
// old one has shown "POP3 Server : Waiting". So at most one thread listens.
//
// The tests are on pop3sThread, which is set from the thread's creation
// until its ShowPOP3Waiting, rather than on pop3sRunning, which is set only
// once the thread has reported: a restart (a SIGHUP, say) that comes before
// that report must neither start a second thread beside the first nor
// leave the first one running unstopped with the old settings.
#include "app/form1.h"
#include "platform/notice.h"
#include "pop3/pop3_server_thread.h"

namespace haldwick {

POP3ServerSettings TForm1::CopyPOP3ServerSettings() const {
  POP3ServerSettings copy;
  copy.Port = settings.Port;
  copy.localhostonly = settings.localhostonly;
  copy.USER = settings.USER;
  copy.PASS = settings.PASS;
  copy.mailBoxDir = mailBoxDir;
  copy.hostList = settings.hostList.Strings;
  copy.UseTLS = settings.UseTLS;
  copy.TLSPort = settings.TLSPort;
  copy.RequireTLS = settings.RequireTLS;
  copy.TLSCert = settings.TLSCert;
  copy.TLSKey = settings.TLSKey;
  return copy;
}

void TForm1::ShowPOP3Certificate(const std::string& fingerprint) {
  pop3CertificateFingerprint = fingerprint;
}

void TForm1::ShowPOP3Running() {
  SetMenuEnabled(MenuItem::StartPOP3S1, false);
  SetMenuEnabled(MenuItem::StopPOP3S1, true);
  SetStatusPanel(2, "POP3 Server : Running...");
  pop3sRunning = true;
}

void TForm1::POP3SessionStarted() { SetTrayState(TrayNormal); }

void TForm1::POP3SessionEnded() { UpdateMessageCount(); }

void TForm1::ShowCertificateUnusable(const std::string& reason) {
  ShowNotice("The POP3 server cannot use its certificate and serves plain POP3 only ( " + reason +
             " )");
}

void TForm1::ShowListUnreadable(const std::string& path, const std::string&) {
  // The box names the file; the reason is the system's and stays out of it.
  ShowNotice(OpenErrorNotice(path));
}

void TForm1::ShowPOP3Waiting() {
  // Should the window fail to show it, the handle and the mark are cleared
  // all the same: the thread is gone once this returns.
  struct Clear {
    TForm1& form;
    ~Clear() {
      form.pop3sThread = nullptr;
      form.pop3sRunning = false;
      form.TellWorkerEnded();
    }
  } clear{*this};
  SetMenuEnabled(MenuItem::StopPOP3S1, false);
  SetMenuEnabled(MenuItem::StartPOP3S1, true);
  SetStatusPanel(2, "POP3 Server : Waiting");
}

void TForm1::StartPOP3Server() {
  if (pop3sThread != nullptr) {
    SetTimerEnabled(FormTimer::POP3STimer, true);
    return;
  }
  pop3sThread = WorkerThread::Start<TPOP3SThread>(*this, mailbox, appDir, timings.pop3Server);
}

void TForm1::StopPOP3Server() {
  // A thread that has not reported yet stops too: it still opens its
  // socket, writes its started line and then ends without accepting.
  if (pop3sThread != nullptr) pop3sThread->StopServer();
}

void TForm1::RestartPOP3Server() {
  StopPOP3Server();
  StartPOP3Server();
}

void TForm1::POP3STimerTimer() {
  if (pop3sThread != nullptr) return;
  pop3sThread = WorkerThread::Start<TPOP3SThread>(*this, mailbox, appDir, timings.pop3Server);
  SetTimerEnabled(FormTimer::POP3STimer, false);
}

}  // namespace haldwick
