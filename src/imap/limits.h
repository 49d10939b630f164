// Limits of the IMAP side, each with its reason.
#ifndef HALDWICK_IMAP_LIMITS_H_
#define HALDWICK_IMAP_LIMITS_H_

#include <chrono>
#include <cstddef>

namespace haldwick::imap {

// One line of a command (the text between two literals, or around them),
// CR LF excluded, may not be longer. RFC 7162 asks clients to keep command
// lines under 8000 octets and servers to take at least that; a long UID set
// from a client that syncs a big mailbox comes close, so the bound leaves
// room. Without it a client that never sends CR LF would make the line grow
// for ever.
inline constexpr std::size_t kMaxCommandLineBytes = 64 * 1024;

// A literal in a command may not be longer. This server takes no APPEND yet,
// so literals carry only user names, passwords and search texts; a bound
// keeps a client from making a session hold megabytes it announced.
inline constexpr std::size_t kMaxLiteralBytes = 64 * 1024;

// A whole command, every line and literal together, may not be longer: the
// two bounds above alone would still let a command chain literals without
// end.
inline constexpr std::size_t kMaxCommandBytes = 256 * 1024;

// Parenthesised lists in a command may not nest deeper; SEARCH's
// parenthesised keys recurse, and a bound keeps a hostile command from
// exhausting the stack.
inline constexpr int kMaxNestingDepth = 32;

// A message's MIME structure is followed no deeper than this many nested
// multiparts and message/rfc822 parts; deeper parts are taken as opaque
// bodies. Real mail nests a few levels; the bound keeps a crafted message
// from exhausting the stack.
inline constexpr int kMaxMimeDepth = 16;

// A message's MIME structure holds at most this many parts; the rest of a
// multipart that has more is taken as the last part's text. It keeps the
// parse of one crafted message small.
inline constexpr std::size_t kMaxMimeParts = 1000;

// An authenticated session that sends no command for this long is logged
// out; RFC 3501 section 5.4 asks for at least 30 minutes.
inline constexpr std::chrono::milliseconds kAutologout = std::chrono::minutes(30);

// A client that has not logged in this long after its greeting is cut off:
// a real client logs in within seconds, and a connection that never does
// should not hold a session.
inline constexpr std::chrono::milliseconds kLoginTime = std::chrono::seconds(120);

// A failed login is answered only after this pause, and a session ends
// after kMaxFailedLogins of them, as for POP3: guessing costs time.
inline constexpr std::chrono::milliseconds kFailedLoginDelay = std::chrono::seconds(2);
inline constexpr int kMaxFailedLogins = 3;

// The server serves at most this many sessions at once, each on a thread
// of its own; one client more is told so ("* BYE") and closed. A mail client
// keeps a few connections per account (Thunderbird up to five), so this
// leaves room for several clients, and the bound keeps a flood of
// connections from costing a thread each.
inline constexpr std::size_t kMaxSessions = 32;

// One receive takes at most this many bytes.
inline constexpr std::size_t kReceiveBytes = 16 * 1024;

// FETCH answers go out in blocks of at most this many messages, or once a
// block holds kFetchBlockBytes: one send per block rather than one per
// message keeps a FETCH of a whole big mailbox fast, and the bound keeps a
// session from building the answer for every message of a big mailbox in
// memory before it sends a byte.
inline constexpr std::size_t kFetchBlockMessages = 500;
inline constexpr std::size_t kFetchBlockBytes = 256 * 1024;

// A message holds at most this many keywords; a STORE that would give it
// more is refused. Clients use a handful ($Junk, $Label1...); the bound
// keeps the index entry of one message small.
inline constexpr std::size_t kMaxKeywords = 64;

// A keyword is at most this long; the same reason.
inline constexpr std::size_t kMaxKeywordBytes = 64;

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_LIMITS_H_
