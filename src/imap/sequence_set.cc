/*
 * Reads a sequence-set into a list of ranges and answers questions about it. "*" is stored as 0
 * and replaced by the largest number only when a question is asked, so one parsed set can be used
 * with different mailbox sizes.
 */
#include "imap/sequence_set.h"

#include <algorithm>

namespace haldwick::imap {

namespace {

// One seq-number: "*" (as 0) or an nz-number.
bool ParseNumber(std::string_view text, std::uint32_t* out) {
  if (text == "*") {
    *out = 0;
    return true;
  }
  // The first digit cannot be 0, which keeps 0 free to mean "*"; ten digits at most cannot
  // overflow the 64-bit sum.
  if (text.empty() || text.size() > 10 || text[0] < '1' || text[0] > '9') return false;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xffffffffu) return false;
  *out = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

std::optional<SequenceSet> SequenceSet::Parse(std::string_view text) {
  SequenceSet set;
  if (text.empty()) return std::nullopt;
  std::size_t start = 0;
  // A trailing comma leaves an empty last item, which ParseNumber refuses. "5:2,*" yields the
  // ranges {5, 2} and {0, 0}.
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string_view item =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    Range range;
    std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      if (!ParseNumber(item, &range.first)) return std::nullopt;
      range.last = range.first;
    } else if (!ParseNumber(item.substr(0, colon), &range.first) ||
               !ParseNumber(item.substr(colon + 1), &range.last)) {
      return std::nullopt;
    }
    set.ranges_.push_back(range);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return set;
}

bool SequenceSet::Contains(std::uint32_t n, std::uint32_t largest) const {
  for (const Range& r : ranges_) {
    std::uint32_t a = r.first == 0 ? largest : r.first;
    std::uint32_t b = r.last == 0 ? largest : r.last;
    if (a == 0 || b == 0) continue;
    // Ends may come in either order: with `largest` 10, "12:*" covers 10 to 12.
    if (n >= std::min(a, b) && n <= std::max(a, b)) return true;
  }
  return false;
}

std::uint32_t SequenceSet::Highest(std::uint32_t largest) const {
  std::uint32_t highest = 0;
  for (const Range& r : ranges_) {
    highest = std::max({highest, r.first == 0 ? largest : r.first, r.last == 0 ? largest : r.last});
  }
  return highest;
}

}  // namespace haldwick::imap
