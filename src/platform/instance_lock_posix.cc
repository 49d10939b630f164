#include "platform/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/error.h"
#include "platform/file.h"

namespace haldwick {
namespace {

constexpr char kLockFileName[] = "Haldwick.lock";
constexpr char kFifoName[] = "Haldwick.fifo";

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool IsFifo(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Writes one byte to a FIFO whose reader may vanish meanwhile: the SIGPIPE
// that would then end this process is held back and swallowed.
bool WriteOneByte(int fd) {
  sigset_t pipe_only, old_mask, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  char byte = 1;
  ssize_t n;
  do {
    n = write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  // A full FIFO already holds requests enough.
  bool delivered = n == 1 || (n < 0 && errno == EAGAIN);
  if (n < 0 && errno == EPIPE && !was_pending) {
    timespec zero = {0, 0};
    sigtimedwait(&pipe_only, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return delivered;
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::Acquire(const std::string& app_dir) {
  std::string path = JoinPath(app_dir, kLockFileName);
  // A new lock file is private whatever the umask; one left by an earlier
  // run keeps its mode.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd >= 0) {
    fchmod(fd, kPrivateFileMode);
  } else if (errno == EEXIST) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) throw MError("Instance Lock Error.");
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    bool held_elsewhere = errno == EWOULDBLOCK;
    close(fd);
    if (held_elsewhere) return nullptr;
    throw MError("Instance Lock Error.");
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(app_dir, fd));
}

InstanceLock::InstanceLock(std::string app_dir, int lock_fd)
    : app_dir_(std::move(app_dir)), lock_fd_(lock_fd) {}

InstanceLock::~InstanceLock() {
  if (listener_.joinable()) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(stop_write_fd_, &byte, 1);
    listener_.join();
  }
  if (fifo_read_fd_ >= 0) {
    // Removed while the lock is still ours, so no new holder loses its FIFO.
    unlink(JoinPath(app_dir_, kFifoName).c_str());
  }
  CloseFd(fifo_read_fd_);
  CloseFd(fifo_write_fd_);
  CloseFd(stop_read_fd_);
  CloseFd(stop_write_fd_);
  CloseFd(lock_fd_);
}

void InstanceLock::ListenForComeForward(Task on_request) {
  if (listener_.joinable()) throw MError("Instance Lock Error.");
  std::string path = JoinPath(app_dir_, kFifoName);
  // A FIFO left by an instance that ended without cleaning up is reused;
  // anything else by that name is ours to replace, since we hold the lock.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) throw MError("Instance Lock Error.");
  int read_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  int write_fd =
      read_fd < 0 ? -1 : open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  int stop[2] = {-1, -1};
  if (read_fd < 0 || write_fd < 0 || !IsFifo(read_fd) || pipe2(stop, O_CLOEXEC) != 0) {
    CloseFd(read_fd);
    CloseFd(write_fd);
    throw MError("Instance Lock Error.");
  }
  fifo_read_fd_ = read_fd;
  fifo_write_fd_ = write_fd;
  stop_read_fd_ = stop[0];
  stop_write_fd_ = stop[1];
  on_request_ = std::move(on_request);
  listener_ = std::thread(&InstanceLock::Listen, this);
}

void InstanceLock::Listen() {
  pollfd fds[2] = {{fifo_read_fd_, POLLIN, 0}, {stop_read_fd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    char buffer[64];
    bool requested = false;
    while (read(fifo_read_fd_, buffer, sizeof buffer) > 0) requested = true;
    if (requested) PostToMainThread(on_request_);
  }
}

bool AskToComeForward(const std::string& app_dir) {
  std::string path = JoinPath(app_dir, kFifoName);
  // Non-blocking: the open fails with ENXIO when no instance reads the FIFO.
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool delivered = IsFifo(fd) && WriteOneByte(fd);
  close(fd);
  return delivered;
}

}  // namespace haldwick
