// The program's identity string: window and message-box caption, tray tip,
// HTTP User-Agent, and part of the POP3 greeting and sign-off.
#ifndef HALDWICK_APP_APPLICATION_TITLE_H_
#define HALDWICK_APP_APPLICATION_TITLE_H_

namespace haldwick {

inline constexpr char kApplicationTitle[] = "Haldwick/2.0";

}  // namespace haldwick

#endif  // HALDWICK_APP_APPLICATION_TITLE_H_
