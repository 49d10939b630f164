// The two questions a store asks about a unique id, answered from indexes
// built once per store instead of walks over the lists for every record.
#ifndef HALDWICK_RETRIEVAL_UNIQUE_UIDL_H_
#define HALDWICK_RETRIEVAL_UNIQUE_UIDL_H_

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace haldwick {

// Hashes std::string and std::string_view alike, so that lookups by view
// copy nothing.
struct UidlHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// The known test: an id is known when it equals an entry whole. (A match
// against the end of an entry, 12 against 112, would drop new mail.)
class KnownUidls {
 public:
  KnownUidls() = default;
  explicit KnownUidls(const std::vector<std::string>& uidls);

  void Add(std::string_view uidl);
  bool Contains(std::string_view uidl) const;

 private:
  std::unordered_set<std::string, UidlHash, std::equal_to<>> uidls_;
};

// The prefix rule of MakeUniqueUidl over the lines of UIDLLIST.DAT found at
// the start of the store and the ids stored by this run: the given id,
// followed by as few "z" letters as make it the beginning (equal included)
// of no entry. Comparison is byte for byte. Each step costs one lookup in a
// sorted set, where a walk over both lists would cost their length.
class UniqueUidls {
 public:
  explicit UniqueUidls(const std::vector<std::string>& uidl_list);

  // The id to store for `uidl`. Does not add it.
  std::string MakeUniqueUidl(std::string_view uidl) const;

  // An id stored by this run (an entry of NewUidlList).
  void Add(std::string uidl);

 private:
  bool SomeEntryBeginsWith(std::string_view candidate) const;

  std::set<std::string, std::less<>> entries_;
};

}  // namespace haldwick

#endif  // HALDWICK_RETRIEVAL_UNIQUE_UIDL_H_
