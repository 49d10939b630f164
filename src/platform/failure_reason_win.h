// Windows only: failures of Win32 and Winsock calls, recorded as
// failure_reason.h records errno values. Internal to the platform layer.
#ifndef HALDWICK_PLATFORM_FAILURE_REASON_WIN_H_
#define HALDWICK_PLATFORM_FAILURE_REASON_WIN_H_

namespace haldwick {

// Records `code` (GetLastError, WSAGetLastError) as this thread's last
// failure, in the system's words (FormatMessageW). Never throws.
void RecordWindowsFailure(unsigned long code) noexcept;

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_FAILURE_REASON_WIN_H_
