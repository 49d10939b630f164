// What the fetch worker, its store step and receive-all talk to: the main
// window (TForm1). The host outlives every worker it starts, so a worker
// needs no test for it. Every call comes on the main thread, inside one of
// the worker's main-thread calls (the store itself runs on the worker's
// thread and reports its end in one).
#ifndef HALDWICK_RETRIEVAL_FETCH_HOST_H_
#define HALDWICK_RETRIEVAL_FETCH_HOST_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "log/log_writer.h"
#include "retrieval/limits.h"

namespace haldwick {

class THTTPThread;
class TCheckThread;

// The settings one fetch runs with.
struct FetchSettings {
  bool UseProxy = false;
  std::string Proxy;
  std::int32_t proxyport = 0;
  std::string Code;
  std::string ProxyUser;
  std::string ProxyPass;
  std::int32_t MaxFeedMB = 0;
  std::string CAFile;
  // Whether requests may ask for what the URL's last response offered
  // (a cursor, gzip); false sends the plain request to every URL.
  bool FeedExtensions = true;
};

struct FetchTiming {
  // A connect, send or receive that makes no progress for this long ends
  // the fetch as the user's stop would: a server that hangs must not stall
  // periodic receiving for good.
  std::chrono::milliseconds stall_limit{kFetchStallLimit};
  // The longest a fetch may take from its start to the end of the response:
  // a server that trickles a byte now and then must not hold the fetch, and
  // the periodic receives behind it, for good. Past it the fetch ends as
  // the user's stop would ("Recv Error.").
  std::chrono::milliseconds overall_limit{kFetchOverallLimit};
};

class FetchHost : public virtual LogSink {
 public:
  // A copy of the settings as they are now.
  virtual FetchSettings CopyFetchSettings() const = 0;
  // A fetch begins (in the worker's making): the receive menu goes off and
  // the stop item on, the tray and status panel 0 show the receiving, and
  // the receive timer stops.
  virtual void FetchStarted() = 0;
  // A store has ended: `new_messages` were stored (0 when none or when it
  // failed). The message count is shown again and the tray shows new mail
  // (and new mail is announced), or the state it showed before the fetch.
  virtual void MailStored(int new_messages) = 0;
  // A fetch ends without a store: the tray shows what it showed before.
  virtual void RestoreTrayState() = 0;
  // The worker's last call, on every way out: the host lets go of `worker`
  // if it still holds it, the menus and panel 0 show no fetch, and the
  // receive timer starts its interval afresh when the settings have it on.
  // `faulted`: the fetch or its store reported a fault.
  virtual void FetchEnded(const THTTPThread* worker, bool faulted) = 0;

 protected:
  ~FetchHost() = default;
};

class CheckHost {
 public:
  // The URLs of the receive menu's items, in menu order.
  virtual std::vector<std::string> ReceiveURLs() const = 0;
  // Whether a fetch worker runs. When one ends, the host tells the running
  // sequencer (TCheckThread::FetchSlotFreed).
  virtual bool FetchRunning() const = 0;
  // Starts the fetch worker for `url` unless one runs; returns whether it
  // started one. Throws what starting a worker throws.
  virtual bool StartFetch(const std::string& url) = 0;
  // The sequencer's last call, on every way out: the host lets go of
  // `sequencer` if it still holds it.
  virtual void CheckEnded(const TCheckThread* sequencer) = 0;

 protected:
  ~CheckHost() = default;
};

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_FETCH_HOST_H_
