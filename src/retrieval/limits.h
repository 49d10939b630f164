// Limits of the fetch and the store of fetched mail, each with its reason.
#ifndef HALDWICK_RETRIEVAL_LIMITS_H_
#define HALDWICK_RETRIEVAL_LIMITS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace haldwick {

// --- The response ----------------------------------------------------------

// The default of MaxFeedMB, the largest response a fetch takes, in MiB.
// Large enough for years of mail in one feed; a response past it (a server
// that never stops sending) ends the fetch with nothing stored rather than
// filling the disk.
inline constexpr std::int32_t kDefaultMaxFeedMB = 2048;

// Each receive asks for at most this many bytes: few system calls per
// megabyte, and small enough for a buffer on any thread's stack.
inline constexpr std::size_t kReceiveBlockBytes = 64 * 1024;

// The spool is written in pieces of this size rather than one receive block
// at a time.
inline constexpr std::size_t kSpoolWriteBytes = 64 * 1024;

// Each read of the spool asks for this much: large enough that reading it
// costs few system calls, small beside any message worth the name.
inline constexpr std::size_t kFeedReadBytes = 64 * 1024;

// A header that runs on longer than this without its empty line is kept no
// further: it then has no length and no redirect for the response's rules.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// A refused response goes into the activity log up to this many bytes; an
// error page of any size costs no more than this.
inline constexpr std::size_t kLoggedResponseBytes = 64 * 1024;

// A proxy's reply to CONNECT is a status line and a few header lines; one
// that runs on longer without its empty line is no proxy's reply.
inline constexpr std::size_t kMaxProxyReplyBytes = 16 * 1024;

// --- The fetch's timings (the defaults of FetchTiming) ----------------------

// A connect, send or receive that makes no progress for this long ends the
// fetch as the user's stop would: a server that hangs must not stall
// periodic receiving for good.
inline constexpr std::chrono::milliseconds kFetchStallLimit = std::chrono::seconds(300);

// The longest a fetch may take from its start to the end of the response:
// a server that trickles a byte now and then must not hold the fetch, and
// the periodic receives behind it, for good. Past it the fetch ends as the
// user's stop would ("Recv Error.").
inline constexpr std::chrono::milliseconds kFetchOverallLimit = std::chrono::minutes(30);

// --- The store ------------------------------------------------------------

// Longer message file names are cut: most file systems refuse names over
// 255 bytes, and the cut leaves room for a numeric suffix.
inline constexpr std::size_t kMaxMailFileNameBytes = 200;

// A store makes its new messages durable in batches of at most this many
// messages or bytes (the last message may go past): the files flushed
// together, one flush of the directory, one in-flight record and one commit
// of the lists per batch, where each message alone would cost the disk a
// round of its own. A crash costs at most one batch of fetching again (the
// ledger keeps it from being stored twice), and a batch is held in memory
// until it is written.
inline constexpr std::size_t kStoreBatchMessages = 4096;
inline constexpr std::size_t kStoreBatchBytes = 64 * 1024 * 1024;

// A CGI that has not served an id for this long has let the message go for
// good; the ledger of ids taken in need not outgrow what the CGI keeps.
inline constexpr std::chrono::seconds kLedgerKeepTime = std::chrono::days(180);

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_LIMITS_H_
