// UIDLLEDGER.DAT: the feed ids that stores have taken in, each with the time
// the CGI last served it, so that a message is stored once even after the
// mail client has deleted it, or when it was listed under an id with z
// letters appended.
//
// File: in the application directory, in the list-file form, one entry a
// line: the time last served, in decimal seconds since 1970-01-01 00:00 UTC,
// one blank, then the feed id exactly as served (it holds no CR or LF; any
// other byte, blanks included, belongs to it). Lines of another shape are
// kept unchanged and name no id. Replaced whole on every store, in the same
// crash-safe change as the two lists; entries not served for
// kLedgerKeepTime are left out.
#ifndef HALDWICK_RETRIEVAL_UIDL_LEDGER_H_
#define HALDWICK_RETRIEVAL_UIDL_LEDGER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "retrieval/limits.h"
#include "retrieval/unique_uidl.h"

namespace haldwick {

inline constexpr char kUidlLedgerName[] = "UIDLLEDGER.DAT";

class UidlLedger {
 public:
  // app_dir + "/UIDLLEDGER.DAT". Loads nothing yet.
  explicit UidlLedger(const std::string& app_dir);

  // Reads the file; a missing file is an empty ledger. Throws MError
  // "Ledger Read Error." when something is under the name that cannot be
  // read (the ledger is then empty and must not be saved over it).
  void Load();

  // Whether an earlier store took in `uidl`.
  bool Contains(std::string_view uidl) const;

  // `uidl` was served at `now` and is known from now on: added, or its time
  // moved on (never back).
  void Served(std::string_view uidl, std::chrono::system_clock::time_point now);

  // The file's new contents: every entry served less than kLedgerKeepTime
  // before `now`, by id, then the lines of another shape. A store commits
  // it together with the lists.
  std::string Text(std::chrono::system_clock::time_point now) const;

  // Replaces the file crash-safely with Text(now). Throws MError "Ledger
  // Write Error.".
  void Save(std::chrono::system_clock::time_point now) const;

  // Every entry is kept, however long ago it was served: a CGI read from
  // a cursor serves an old message again only when the cursor is lost, and
  // its id must still be known then.
  void KeepEveryEntry() { keep_every_entry_ = true; }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  // id -> seconds since the epoch when last served
  std::unordered_map<std::string, std::int64_t, UidlHash, std::equal_to<>> served_;
  std::vector<std::string> other_lines_;
  bool keep_every_entry_ = false;
};

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_UIDL_LEDGER_H_
