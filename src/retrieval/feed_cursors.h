// FEEDCURSORS.DAT: per CGI URL, what its last stored response offered
// beyond the plain feed (a cursor, gzip), and its cursor. The next request
// to that URL asks for what came after the cursor, and for gzip, only on
// that offer; a URL without a line gets the plain request.
//
// File: in the application directory, in the list-file form, one line a
// URL: the features ("cursor", "gzip" or "cursor,gzip"), one blank, the
// cursor ("-" for none: a cursor never holds a blank and is never a lone
// "-" by this rule's writer, which writes "=" before it), one blank, then
// the URL exactly as listed (any byte but CR and LF). Lines of another
// shape are dropped. Replaced whole and crash-safely, and only after the
// store of the response that gave it committed; a failed fetch or store
// leaves the old line.
//
// Worker thread (reading) and the store (writing) take turns: one fetch
// runs at a time.
#ifndef HALDWICK_RETRIEVAL_FEED_CURSORS_H_
#define HALDWICK_RETRIEVAL_FEED_CURSORS_H_

#include <string>
#include <string_view>

#include "retrieval/response_header.h"

namespace haldwick {

inline constexpr char kFeedCursorsName[] = "FEEDCURSORS.DAT";

// What the last stored response of `url` offered; nothing when the file or
// its line is missing or cannot be read (the plain request is always safe).
FeedOffer LoadFeedOffer(const std::string& app_dir, std::string_view url);

// Records `offer` as the last of `url` (a line without features removes
// the URL's line). False when the file could not be replaced (the old one
// stands).
bool SaveFeedOffer(const std::string& app_dir, std::string_view url, const FeedOffer& offer);

// Whether some URL is read from a cursor: its CGI no longer serves again
// what it served before, so the ledger must keep every id.
bool FeedCursorsInUse(const std::string& app_dir);

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_FEED_CURSORS_H_
