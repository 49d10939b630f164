// Limits of the POP3 session, each with its reason.
#ifndef HALDWICK_POP3_LIMITS_H_
#define HALDWICK_POP3_LIMITS_H_

#include <chrono>
#include <cstddef>

namespace haldwick {

// Longer USER or PASS arguments are refused; the credentials are short
// settings values, and a bound keeps a hostile client from making us hold
// and compare long texts.
inline constexpr std::size_t kMaxArgumentBytes = 40;

// One receive takes at most this many bytes.
inline constexpr std::size_t kReceiveBytes = 1024;

// A command line, CR LF included, may not be longer. RFC 1939 keeps commands
// to a few short words; without a bound a client that never sends CR LF
// would make the session grow its line for ever.
inline constexpr std::size_t kMaxCommandLineBytes = 8 * 1024;

// A session that receives no complete command line for this long ends as a
// dropped connection does. RFC 1939 section 3 requires the autologout timer
// to be at least 10 minutes. While a session waits, the store of fetched
// mail waits too, so a silent client must not hold the mailbox for ever.
inline constexpr std::chrono::milliseconds kAutologout = std::chrono::minutes(10);

// A client that has not logged in this long after its greeting is cut off as
// a dropped one is. The server serves one connection at a time, so without
// this bound a client that never logs in (or sends a command every few
// minutes) would hold every other client off; a real client logs in within
// seconds.
inline constexpr std::chrono::milliseconds kLoginTime = std::chrono::seconds(120);

// A wrong password is answered only after this pause, and a session ends
// after kMaxFailedLogins of them: guessing costs the guesser time, and a
// user who mistyped loses little.
inline constexpr std::chrono::milliseconds kFailedLoginDelay = std::chrono::seconds(2);
inline constexpr int kMaxFailedLogins = 3;

// RETR sends a message from its file this much at a time. A reply built
// whole in memory let a client that never reads a 50 MB message raise the
// server's size by 51 MB; in pieces the memory is bounded whatever the size,
// and a piece this large still costs one send for nearly every message.
inline constexpr std::size_t kRetrPieceBytes = 1024 * 1024;

}  // namespace haldwick

#endif  // HALDWICK_POP3_LIMITS_H_
