// The single-instance lock: one running gateway per application directory,
// so gateways with different directories run side by side and a window and
// haldwickd never share one directory. The lock is an flock on the file
// "Haldwick.lock" in the application directory; the system drops it when
// the process ends, however it ends, so a crash leaves no stale lock.
//
// A second start asks the running instance to come forward through the FIFO
// "Haldwick.fifo" beside the lock file; the running instance, when it
// listens, gets a callback on its main thread.
#ifndef HALDWICK_PLATFORM_INSTANCE_LOCK_H_
#define HALDWICK_PLATFORM_INSTANCE_LOCK_H_

#include <memory>
#include <string>
#include <thread>

#include "platform/main_thread.h"

namespace haldwick {

class InstanceLock {
 public:
  // Takes the lock of `app_dir`. Returns null when another process holds
  // it. Throws MError("Instance Lock Error.") when the lock file cannot be
  // opened or locked for any other reason (a missing directory, say).
  // Keep the object until the process ends: destroying it releases the lock.
  static std::unique_ptr<InstanceLock> Acquire(const std::string& app_dir);

  ~InstanceLock();  // stops listening, removes the FIFO, releases the lock
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // From now on every request of a second instance posts `on_request` to
  // the main thread (requests that arrive together run it once). Call at
  // most once. Throws MError("Instance Lock Error.") when the FIFO cannot be
  // made or opened.
  void ListenForComeForward(Task on_request);

 private:
  InstanceLock(std::string app_dir, int lock_fd);
  void Listen();

  std::string app_dir_;
  int lock_fd_;
  int fifo_read_fd_ = -1;
  int fifo_write_fd_ = -1;  // our own writer: the FIFO never reports hang-up
  int stop_read_fd_ = -1;   // the listener's stop pipe
  int stop_write_fd_ = -1;
  Task on_request_;
  std::thread listener_;
};

// Asks the instance that holds the lock of `app_dir` to come forward.
// Returns whether the request was delivered: false when no instance listens
// (none runs, or it has not started listening yet). Never blocks.
bool AskToComeForward(const std::string& app_dir);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_INSTANCE_LOCK_H_
