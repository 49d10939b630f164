/*
 * Takes the trusted roots from OpenSSL's default paths, and replaces a private file by unlinking,
 * creating, writing, setting the mode and syncing, each later step run only while `ok` holds.
 */
#include "platform/tls_openssl_os.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace haldwick {

bool UseSystemTrustStore(SSL_CTX* ctx, std::string* reason) {
  if (SSL_CTX_set_default_verify_paths(ctx) == 1) return true;
  // Zero means an empty error queue; that and a code without text both give "no reason given".
  const unsigned long code = ERR_peek_last_error();
  const char* text = code == 0 ? nullptr : ERR_reason_error_string(code);
  *reason = std::string("cannot use the system's trust store (") +
            (text != nullptr ? text : "no reason given") + ")";
  return false;
}

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

bool WritePrivateFile(const std::string& path, std::string_view data, std::string* reason) {
  constexpr mode_t kMode = 0600;
  ::unlink(path.c_str());
  // O_EXCL refuses a name that reappeared since the unlink, even as a symlink.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kMode);
  bool ok = fd >= 0;
  std::size_t done = 0;
  // A write may be partial: if 60 of 100 bytes go, the next call starts at 60.
  while (ok && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The mode is what open gave under the umask; the key is for its owner
  // whatever the umask says.
  if (ok) ok = ::fchmod(fd, kMode) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  // Saved before close and unlink can overwrite it.
  const int error = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) ok = false;
  if (!ok) {
    *reason = "cannot write " + path + ": " + std::generic_category().message(error);
    ::unlink(path.c_str());
  }
  return ok;
}

void RemovePrivateFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace haldwick
