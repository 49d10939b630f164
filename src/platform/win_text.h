// Windows only: the program's UTF-8 strings at the UTF-16 API, and the
// system's reason text for an error code. For the platform layer and the
// Windows window (src/app/win), which talk to the UTF-16 API.
#ifndef HALDWICK_PLATFORM_WIN_TEXT_H_
#define HALDWICK_PLATFORM_WIN_TEXT_H_

#include <string>
#include <string_view>

namespace haldwick {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view text);

// The system's message for an error code (GetLastError, WSAGetLastError),
// in English where the system has it, without the trailing line end.
std::string SystemReason(unsigned long code);

}  // namespace haldwick

#endif  // HALDWICK_PLATFORM_WIN_TEXT_H_
