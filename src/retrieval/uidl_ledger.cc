/*
 * Holds the ledger as a map from id to last-served second, beside the lines that do not parse as
 * entries. Load discards what is held and fills both from the file, Served adds ids or raises
 * their times, and Text renders both again for Save or for a caller's own commit. Age is judged in
 * Text alone, so an entry too old to be written still counts as known to Contains until the next
 * Load.
 */
#include "retrieval/uidl_ledger.h"

#include <algorithm>
#include <charconv>

#include "mailbox/string_list.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/replace_files.h"

namespace haldwick {
namespace {

std::int64_t Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// "<seconds> <id>": digits only, then one blank, then an id of one byte or
// more.
bool ParseEntry(std::string_view line, std::int64_t* seconds, std::string_view* uidl) {
  // The first blank splits the line, so "100 a b" yields 100 and the id "a b".
  const std::size_t blank = line.find(' ');
  if (blank == 0 || blank == std::string_view::npos || blank + 1 == line.size()) return false;
  const char* first = line.data();
  const char* last = line.data() + blank;
  // from_chars alone would take a leading minus, so "-5 a" is refused here.
  if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return false;
  auto [end, ec] = std::from_chars(first, last, *seconds);
  // Digits too many for 64 bits end here, and Load then keeps the line as it stands.
  if (ec != std::errc() || end != last) return false;
  *uidl = line.substr(blank + 1);
  return true;
}

}  // namespace

UidlLedger::UidlLedger(const std::string& app_dir) : path_(JoinPath(app_dir, kUidlLedgerName)) {}

void UidlLedger::Load() {
  served_.clear();
  other_lines_.clear();
  FileSystem& fs = ActiveFileSystem();
  // A directory under the name goes on to the read instead of passing for an empty ledger.
  if (!fs.Exists(path_) && !fs.IsDirectory(path_)) return;
  MStringList list;
  if (list.LoadFromFile(path_) != ReadStatus::kOk) throw MError("Ledger Read Error.");
  for (const std::string& line : list.Strings) {
    std::int64_t seconds = 0;
    std::string_view uidl;
    if (ParseEntry(line, &seconds, &uidl)) {
      auto [it, added] = served_.emplace(uidl, seconds);
      // An id listed twice keeps its later time: "100 a" and "200 a" give 200 in either order.
      if (!added) it->second = std::max(it->second, seconds);
    } else {
      other_lines_.push_back(line);
    }
  }
}

bool UidlLedger::Contains(std::string_view uidl) const {
  return served_.find(uidl) != served_.end();
}

void UidlLedger::Served(std::string_view uidl, std::chrono::system_clock::time_point now) {
  const std::int64_t seconds = Seconds(now);
  auto it = served_.find(uidl);
  if (it == served_.end()) {
    served_.emplace(uidl, seconds);
  } else {
    it->second = std::max(it->second, seconds);
  }
}

std::string UidlLedger::Text(std::chrono::system_clock::time_point now) const {
  const std::int64_t oldest_kept = Seconds(now) - kLedgerKeepTime.count();
  // The views point into the keys of served_, which must not change while they are in use.
  std::vector<std::pair<std::string_view, std::int64_t>> kept;
  kept.reserve(served_.size());
  for (const auto& [uidl, seconds] : served_) {
    if (keep_every_entry_ || seconds > oldest_kept) kept.emplace_back(uidl, seconds);
  }
  // The map has no fixed order; sorting makes equal entries give equal text.
  std::sort(kept.begin(), kept.end());
  std::string text;
  for (const auto& [uidl, seconds] : kept) {
    text += std::to_string(seconds);
    text += ' ';
    text += uidl;
    text += "\r\n";
  }
  text += JoinLines(other_lines_);
  return text;
}

void UidlLedger::Save(std::chrono::system_clock::time_point now) const {
  if (!ReplaceFile(path_, Text(now))) throw MError("Ledger Write Error.");
}

}  // namespace haldwick
