#include "retrieval/unique_uidl.h"

#include <utility>

namespace haldwick {

KnownUidls::KnownUidls(const std::vector<std::string>& uidls)
    : uidls_(uidls.begin(), uidls.end()) {}

void KnownUidls::Add(std::string_view uidl) { uidls_.emplace(uidl); }

bool KnownUidls::Contains(std::string_view uidl) const { return uidls_.find(uidl) != uidls_.end(); }

UniqueUidls::UniqueUidls(const std::vector<std::string>& uidl_list)
    : entries_(uidl_list.begin(), uidl_list.end()) {}

// The entries that begin with `candidate` sort from `candidate` on, the
// first of them being the smallest entry not less than it.
bool UniqueUidls::SomeEntryBeginsWith(std::string_view candidate) const {
  auto it = entries_.lower_bound(candidate);
  return it != entries_.end() && std::string_view(*it).starts_with(candidate);
}

std::string UniqueUidls::MakeUniqueUidl(std::string_view uidl) const {
  std::string candidate(uidl);
  while (SomeEntryBeginsWith(candidate)) candidate.push_back('z');
  return candidate;
}

void UniqueUidls::Add(std::string uidl) { entries_.insert(std::move(uidl)); }

}  // namespace haldwick
