// The POP3 server control of the main window. A server thread is created
// only while none reports running: a start asked while one still runs (a
// restart) arms POP3STimer, whose tick creates the new thread once the old
// one has shown "POP3 Server : Waiting". So at most one thread listens.
#include "app/form1.h"
#include "pop3/pop3_server_thread.h"

namespace haldwick {

void TForm1::StartPOP3Server() {
  if (pop3sRunning) {
    SetTimerEnabled(FormTimer::POP3STimer, true);
    return;
  }
  pop3sThread = WorkerThread::Start<TPOP3SThread>();
}

void TForm1::StopPOP3Server() {
  if (pop3sRunning && pop3sThread != nullptr) pop3sThread->StopServer();
}

void TForm1::RestartPOP3Server() {
  StopPOP3Server();
  StartPOP3Server();
}

void TForm1::POP3STimerTimer() {
  if (pop3sRunning) return;
  pop3sThread = WorkerThread::Start<TPOP3SThread>();
  SetTimerEnabled(FormTimer::POP3STimer, false);
}

}  // namespace haldwick
