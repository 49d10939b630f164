// SequenceSet: a set of message sequence numbers or UIDs as a command gives
// it (RFC 3501 sequence-set): numbers, ranges in either order, and "*" for
// the largest number in use. Pure.
#ifndef HALDWICK_IMAP_SEQUENCE_SET_H_
#define HALDWICK_IMAP_SEQUENCE_SET_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace haldwick::imap {

class SequenceSet {
 public:
  // 0 stands for "*" at either end of a range.
  struct Range {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
  };

  // The set in `text`, or nothing when it is not a sequence-set: empty
  // items, a 0, a leading zero, a number over 2^32 - 1, other characters.
  static std::optional<SequenceSet> Parse(std::string_view text);

  // Whether `n` is in the set when "*" means `largest`. With `largest` 0
  // (an empty mailbox) "*" matches nothing.
  bool Contains(std::uint32_t n, std::uint32_t largest) const;
  // The highest number the set names when "*" means `largest`: for
  // sequence numbers, a value over the message count makes the command
  // invalid.
  std::uint32_t Highest(std::uint32_t largest) const;

  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  std::vector<Range> ranges_;
};

}  // namespace haldwick::imap

#endif  // HALDWICK_IMAP_SEQUENCE_SET_H_
