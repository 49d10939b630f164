// SEARCH: the search keys of RFC 3501 section 6.4.4 read from a command's
// arguments, and their match against one message.
//
// Text keys compare without regard to case (ASCII, and the letters of the
// Latin, Greek and Cyrillic scripts in UTF-8), after decoding: RFC 2047
// words in header fields, quoted-printable and base64 in bodies, and
// ISO-8859-1 text to UTF-8. Pure.
#ifndef HALDWICK_IMAP_SEARCH_H_
#define HALDWICK_IMAP_SEARCH_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imap/command_parser.h"
#include "imap/message_flags.h"
#include "imap/mime_structure.h"
#include "imap/sequence_set.h"

namespace haldwick::imap {

struct SearchKey {
  enum class Kind {
    kAll,
    kAnd,
    kOr,
    kNot,
    kSequence,
    kUid,
    kFlag,
    kUnflag,
    kKeyword,
    kUnkeyword,
    kRecent,
    kNew,
    kOld,
    kBefore,
    kOn,
    kSince,
    kSentBefore,
    kSentOn,
    kSentSince,
    kLarger,
    kSmaller,
    kHeader,
    kBody,
    kText,
  };
  Kind kind = Kind::kAll;
  SystemFlag flag = kSeen;
  std::string field;        // kHeader: the field's name
  std::string text;         // the string to find, or the keyword
  std::int64_t number = 0;  // days for dates, octets for sizes
  std::optional<SequenceSet> set;
  std::vector<SearchKey> children;
};

struct SearchParse {
  std::optional<SearchKey> key;  // the AND of all keys
  std::string error;             // for a BAD
  bool unknown_charset = false;  // answer NO [BADCHARSET (US-ASCII UTF-8)]
};

// The arguments of SEARCH (after UID, if any): an optional CHARSET and the
// keys.
SearchParse ParseSearch(const std::vector<Argument>& arguments);

// One message as a search sees it.
struct SearchMessage {
  std::uint32_t sequence = 0;
  std::uint32_t uid = 0;
  MessageFlags flags;
  bool recent = false;
  std::int64_t internal_day = 0;  // the internal date's calendar day, as days
  std::uint64_t size = 0;         // RFC822.SIZE
  // The parsed message; called only for keys that need the text.
  std::function<const ParsedMessage&()> parsed;
};

struct SearchContext {
  std::uint32_t largest_sequence = 0;  // what "*" means
  std::uint32_t largest_uid = 0;
};

bool Matches(const SearchKey& key, const SearchMessage& message, const SearchContext& context);

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_SEARCH_H_
