/*
 * Splits a response that arrives in blocks into its header and a count of body bytes, and picks
 * single fields out of a header. Observe gathers bytes until the closing empty line and from then
 * on only counts. The functions that take a header walk its fields through ForEachField and judge
 * the values by their own rules, so lines are split and trimmed in one place. A missing or
 * unusable field gives an empty, false or absent result.
 */
#include "retrieval/response_header.h"

#include <algorithm>
#include <charconv>

#include "retrieval/feed_format.h"
#include "retrieval/url_rules.h"

namespace haldwick {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only A to Z, whatever the locale. The size test comes first because std::equal gets no end
// for `b` and would read past a shorter one.
bool SameWithoutCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Calls `each(value)` for every field named `name` after the status line.
template <typename Each>
void ForEachField(std::string_view header, std::string_view name, Each&& each) {
  // Starts at the CR LF that ends the status line. The name must touch its colon: "Content-Length
  // : 5" does not match.
  std::size_t at = header.find("\r\n");
  while (at != std::string_view::npos) {
    at += 2;
    const std::size_t end = header.find("\r\n", at);
    const std::string_view line =
        header.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameWithoutCase(line.substr(0, colon), name)) {
      each(TrimBlanks(line.substr(colon + 1)));
    }
    at = end;
  }
}

}  // namespace

void ResponseHeader::Observe(std::string_view block) {
  if (complete_) {
    body_bytes_ += block.size();
    return;
  }
  if (overlong_) return;
  // The end may straddle two blocks: search from three bytes back.
  const std::size_t before = header_.size();
  // header_ holds at most kMaxHeaderBytes here, since a longer one without its end was given up,
  // so the subtraction cannot wrap.
  header_.append(block.substr(0, std::min(block.size(), kMaxHeaderBytes + 4 - before)));
  const std::size_t end = header_.find(kEndOfHeader, before < 3 ? 0 : before - 3);
  if (end == std::string::npos) {
    if (header_.size() > kMaxHeaderBytes) {
      overlong_ = true;
      header_.clear();
    }
    return;
  }
  complete_ = true;
  // With 10 bytes held, a block of 50 and a header of 40, 30 bytes of the block are header and 20
  // are body.
  const std::size_t header_size = end + kEndOfHeader.size();
  // The rest of this block after the header is body.
  body_bytes_ = block.size() - (header_size - before);
  header_.resize(header_size);
}

bool ResponseHeader::BodyMatchesContentLength() const {
  if (!complete_) return false;
  const std::optional<std::uint64_t> length = ContentLength(header_);
  return length.has_value() && *length == body_bytes_;
}

std::optional<std::uint64_t> ContentLength(std::string_view header) {
  std::optional<std::uint64_t> found;
  bool bad = false;
  ForEachField(header, "Content-Length", [&](std::string_view value) {
    // Not the shared decimal reader: a length may pass 2^31, and no sign
    // is allowed.
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // Overflow and trailing bytes are refused too: "5, 5" stops at the comma. `bad` stays set, so
    // a good field after a bad one cannot repair the result.
    if (value.empty() || value[0] < '0' || value[0] > '9' || error != std::errc() ||
        end != value.data() + value.size() || (found.has_value() && *found != n)) {
      bad = true;
      return;
    }
    found = n;
  });
  if (bad) return std::nullopt;
  return found;
}

std::string HttpsRedirectOf(std::string_view url, std::string_view header) {
  if (!url.starts_with(kHttpScheme) || header.size() < 12) return "";
  const std::string_view code = header.substr(9, 3);
  if (code != "301" && code != "302" && code != "307" && code != "308") return "";
  const std::string https = "https://" + std::string(url.substr(kHttpScheme.size()));
  bool names_it = false;
  // Compared byte for byte: a Location that adds a port or a final slash does not count.
  ForEachField(header, "Location", [&](std::string_view value) { names_it |= value == https; });
  return names_it ? https : "";
}

bool IsCursorToken(std::string_view token) {
  return !token.empty() && token.size() <= kMaxCursorBytes &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

FeedOffer FeedOfferOf(std::string_view header) {
  FeedOffer offer;
  bool found = false;
  ForEachField(header, "X-Haldwick-Feed", [&](std::string_view value) {
    if (found) return;  // the first one counts
    found = true;
    bool first = true;
    while (!value.empty()) {
      // "2, gzip" gives "2", an empty word between comma and blank, then "gzip".
      const std::size_t blank = value.find_first_of(" \t,");
      const std::string_view word = value.substr(0, blank);
      value = blank == std::string_view::npos ? "" : value.substr(blank + 1);
      if (word.empty()) continue;
      if (first) {
        // Version 1 is the plain feed; a later one keeps these features.
        unsigned version = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), version);
        // Leaves with `found` set and nothing offered, so a second field is not consulted.
        if (error != std::errc() || end != word.data() + word.size() || version < 2) return;
        first = false;
        continue;
      }
      if (SameWithoutCase(word, "cursor")) offer.cursor = true;
      if (SameWithoutCase(word, "gzip")) offer.gzip = true;
    }
  });
  if (offer.cursor) {
    bool usable = false;
    ForEachField(header, "X-Haldwick-Cursor", [&](std::string_view value) {
      if (!usable && IsCursorToken(value)) {
        offer.token = std::string(value);
        usable = true;
      }
    });
    offer.cursor = usable;
  }
  return offer;
}

bool IsGzipEncoded(std::string_view header) {
  bool gzip = false;
  ForEachField(header, "Content-Encoding", [&](std::string_view value) {
    // The whole value must match; a list such as "gzip, br" does not count.
    gzip |= SameWithoutCase(value, "gzip") || SameWithoutCase(value, "x-gzip");
  });
  return gzip;
}

}  // namespace haldwick
