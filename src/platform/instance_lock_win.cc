#include "platform/instance_lock.h"

#include <windows.h>

#include <cstdint>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/instance_name_win.h"
#include "platform/win_text.h"

// The lock is a named mutex of the session: the system destroys it when the
// last handle goes, however the process ends. Its name is "HALDWICK" for the
// executable's own folder and "HALDWICK-" plus a hash of the folder's full
// path for any other. A second start asks the first to come forward through
// a named event beside it. The int members hold the handles (the system's
// handles keep their meaning in 32 bits).

namespace haldwick {
namespace {

HANDLE AsHandle(int value) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)); }
int FromHandle(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }

void CloseHandleOf(int& value) {
  if (value != 0 && value != -1) ::CloseHandle(AsHandle(value));
  value = -1;
}

std::wstring ForwardEventName(const std::string& app_dir) {
  return Widen(InstanceObjectName(app_dir) + "-FORWARD");
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::Acquire(const std::string& app_dir) {
  if (!DirectoryExists(app_dir)) throw MError("Instance Lock Error.");
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, Widen(InstanceObjectName(app_dir)).c_str());
  if (mutex == nullptr) {
    if (::GetLastError() == ERROR_ACCESS_DENIED) return nullptr;  // another user's instance
    throw MError("Instance Lock Error.");
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(app_dir, FromHandle(mutex)));
}

InstanceLock::InstanceLock(std::string app_dir, int lock_fd)
    : app_dir_(std::move(app_dir)), lock_fd_(lock_fd) {}

InstanceLock::~InstanceLock() {
  if (listener_.joinable()) {
    ::SetEvent(AsHandle(stop_read_fd_));
    listener_.join();
  }
  CloseHandleOf(fifo_read_fd_);
  CloseHandleOf(stop_read_fd_);
  CloseHandleOf(lock_fd_);
}

void InstanceLock::ListenForComeForward(Task on_request) {
  if (listener_.joinable()) throw MError("Instance Lock Error.");
  HANDLE request = ::CreateEventW(nullptr, FALSE, FALSE, ForwardEventName(app_dir_).c_str());
  HANDLE stop = request == nullptr ? nullptr : ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (request == nullptr || stop == nullptr) {
    if (request != nullptr) ::CloseHandle(request);
    throw MError("Instance Lock Error.");
  }
  fifo_read_fd_ = FromHandle(request);
  stop_read_fd_ = FromHandle(stop);
  on_request_ = std::move(on_request);
  listener_ = std::thread(&InstanceLock::Listen, this);
}

void InstanceLock::Listen() {
  const HANDLE handles[2] = {AsHandle(fifo_read_fd_), AsHandle(stop_read_fd_)};
  for (;;) {
    const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0) return;  // the stop, or a failure
    // An auto-reset event: requests that came together wake this once.
    PostToMainThread(on_request_);
  }
}

bool AskToComeForward(const std::string& app_dir) {
  HANDLE request = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, ForwardEventName(app_dir).c_str());
  if (request == nullptr) return false;  // no instance listens
  const bool delivered = ::SetEvent(request) != 0;
  ::CloseHandle(request);
  return delivered;
}

}  // namespace haldwick
