/*
 * Turns the arguments of a SEARCH command into a tree of keys and tests that tree against one
 * message at a time. ParseSearch takes off an optional CHARSET and hands the rest to KeyParser,
 * which looks each key word up in a table that says what argument follows, and recurses for
 * parentheses, NOT and OR. Matches walks the finished tree and relies on the parser having filled
 * in the children, set, text or number that a kind reads. Header and body keys ask the message for
 * its parsed form, decode the text and then compare.
 */
#include "imap/search.h"

#include "imap/imap_date.h"
#include "imap/limits.h"
#include "imap/message_text.h"

namespace haldwick::imap {

namespace {

using Kind = SearchKey::Kind;

// How one key word is read: the kind it yields and the argument that must follow. `flag` and
// `field` are copied into the key whatever its kind, so the kSeen in the header rows only fills
// the place before `field`.
struct KeyRow {
  const char* name;
  Kind kind;
  enum Takes { kNone, kString, kDate, kNumber, kFlagWord, kFieldAndString, kSet } takes;
  SystemFlag flag = kSeen;
  const char* field = "";
};

// In RFC 3501's order.
constexpr KeyRow kKeys[] = {
    {"ALL", Kind::kAll, KeyRow::kNone},
    {"ANSWERED", Kind::kFlag, KeyRow::kNone, kAnswered},
    {"BCC", Kind::kHeader, KeyRow::kString, kSeen, "Bcc"},
    {"BEFORE", Kind::kBefore, KeyRow::kDate},
    {"BODY", Kind::kBody, KeyRow::kString},
    {"CC", Kind::kHeader, KeyRow::kString, kSeen, "Cc"},
    {"DELETED", Kind::kFlag, KeyRow::kNone, kDeleted},
    {"DRAFT", Kind::kFlag, KeyRow::kNone, kDraft},
    {"FLAGGED", Kind::kFlag, KeyRow::kNone, kFlagged},
    {"FROM", Kind::kHeader, KeyRow::kString, kSeen, "From"},
    {"HEADER", Kind::kHeader, KeyRow::kFieldAndString},
    {"KEYWORD", Kind::kKeyword, KeyRow::kFlagWord},
    {"LARGER", Kind::kLarger, KeyRow::kNumber},
    {"NEW", Kind::kNew, KeyRow::kNone},
    {"OLD", Kind::kOld, KeyRow::kNone},
    {"ON", Kind::kOn, KeyRow::kDate},
    {"RECENT", Kind::kRecent, KeyRow::kNone},
    {"SEEN", Kind::kFlag, KeyRow::kNone, kSeen},
    {"SENTBEFORE", Kind::kSentBefore, KeyRow::kDate},
    {"SENTON", Kind::kSentOn, KeyRow::kDate},
    {"SENTSINCE", Kind::kSentSince, KeyRow::kDate},
    {"SINCE", Kind::kSince, KeyRow::kDate},
    {"SMALLER", Kind::kSmaller, KeyRow::kNumber},
    {"SUBJECT", Kind::kHeader, KeyRow::kString, kSeen, "Subject"},
    {"TEXT", Kind::kText, KeyRow::kString},
    {"TO", Kind::kHeader, KeyRow::kString, kSeen, "To"},
    {"UID", Kind::kUid, KeyRow::kSet},
    {"UNANSWERED", Kind::kUnflag, KeyRow::kNone, kAnswered},
    {"UNDELETED", Kind::kUnflag, KeyRow::kNone, kDeleted},
    {"UNDRAFT", Kind::kUnflag, KeyRow::kNone, kDraft},
    {"UNFLAGGED", Kind::kUnflag, KeyRow::kNone, kFlagged},
    {"UNKEYWORD", Kind::kUnkeyword, KeyRow::kFlagWord},
    {"UNSEEN", Kind::kUnflag, KeyRow::kNone, kSeen},
};

// Recursive descent over arguments that are already split. A false return means an error has been
// recorded and the half-built key is to be dropped.
class KeyParser {
 public:
  explicit KeyParser(std::string* error) : error_(error) {}

  // One key from items[*i], advancing *i.
  bool Key(const std::vector<Argument>& items, std::size_t* i, int depth, SearchKey* out) {
    // This bounds the recursion for parentheses, NOT and OR alike, and so the depth to which
    // Matches later recurses. The read after it is unchecked: the caller must have `*i` below
    // items.size(), which Keys and the NOT/OR loop both test first.
    if (depth > kMaxNestingDepth) return Fail("Search keys nested too deeply");
    const Argument& a = items[(*i)++];
    if (a.IsList()) {
      if (a.items.empty()) return Fail("Empty parentheses: a search list holds at least one key");
      out->kind = Kind::kAnd;
      return Keys(a.items, depth + 1, &out->children);
    }
    if (!a.IsAtom()) return Fail("A search key was expected where a string was given");
    std::string word = a.Keyword();
    // No name in the table starts with a digit or "*", so the first character settles it. A word
    // such as 0 or 1,,2 is therefore reported as a bad sequence set, not as an unknown key.
    if (!word.empty() && (word[0] == '*' || (word[0] >= '0' && word[0] <= '9'))) {
      out->kind = Kind::kSequence;
      out->set = SequenceSet::Parse(word);
      if (!out->set) return Fail("Invalid sequence set \"" + a.text + "\"");
      return true;
    }
    if (word == "NOT" || word == "OR") {
      // Operands are whole keys in prefix order: OR SEEN NOT DELETED gives a kOr whose children
      // are a kFlag and a kNot, the latter holding its own kFlag.
      out->kind = word == "NOT" ? Kind::kNot : Kind::kOr;
      int count = word == "NOT" ? 1 : 2;
      for (int k = 0; k < count; ++k) {
        if (*i == items.size()) return Fail(word + " needs " + (count == 1 ? "a key" : "two keys"));
        out->children.emplace_back();
        // The pointer to the new child stays valid during the call, which adds only to that
        // child's own children and not to this vector.
        if (!Key(items, i, depth + 1, &out->children.back())) return false;
      }
      return true;
    }
    for (const KeyRow& row : kKeys) {
      if (word != row.name) continue;
      out->kind = row.kind;
      out->flag = row.flag;
      out->field = row.field;
      return ReadArgument(items, i, row, out);
    }
    return Fail("Unknown search key \"" + a.text + "\"");
  }

  bool Keys(const std::vector<Argument>& items, int depth, std::vector<SearchKey>* out) {
    std::size_t i = 0;
    while (i < items.size()) {
      out->emplace_back();
      if (!Key(items, &i, depth, &out->back())) return false;
    }
    return true;
  }

 private:
  bool ReadArgument(const std::vector<Argument>& items, std::size_t* i, const KeyRow& row,
                    SearchKey* out) {
    if (row.takes == KeyRow::kNone) return true;
    std::string name = row.name;
    // Takes the next argument and moves the cursor past it; when it is missing or a list, the
    // cursor stays where it was. HEADER calls this twice, for the field and then for the text.
    auto next = [&](const Argument** a) {
      if (*i == items.size() || items[*i].IsList()) {
        return Fail(name + " needs an argument");
      }
      *a = &items[(*i)++];
      return true;
    };
    const Argument* a = nullptr;
    if (!next(&a)) return false;
    switch (row.takes) {
      case KeyRow::kString:
        out->text = a->text;
        return true;
      case KeyRow::kFieldAndString:
        out->field = a->text;
        // Only the name must be non-empty. An empty string to find is accepted, as in HEADER Cc
        // "", and asks whether the field is there at all.
        if (out->field.empty()) return Fail("HEADER needs a field name");
        if (!next(&a)) return false;
        out->text = a->text;
        return true;
      case KeyRow::kFlagWord:
        if (!a->IsAtom() || a->text.empty() || a->text[0] == '\\') {
          return Fail(name + " needs a keyword such as $Label1");
        }
        out->text = a->text;
        return true;
      case KeyRow::kDate: {
        std::optional<std::int64_t> days = ParseSearchDate(a->text);
        if (!days)
          return Fail("Invalid date \"" + a->text + "\" for " + name +
                      ": write a date such as 1-Feb-2027");
        out->number = *days;
        return true;
      }
      case KeyRow::kNumber: {
        std::uint64_t n = 0;
        // At most ten digits keep `n` far from overflowing 64 bits, so the check after the loop is
        // exact: 4294967295 passes, 4294967296 fails. For text already found invalid the loop may
        // wrap `n`, but that value is discarded.
        bool valid = a->IsAtom() && !a->text.empty() && a->text.size() <= 10;
        for (char c : a->text) {
          valid = valid && c >= '0' && c <= '9';
          n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (!valid || n > 0xffffffffu) return Fail(name + " needs a number of octets");
        out->number = static_cast<std::int64_t>(n);
        return true;
      }
      case KeyRow::kSet:
        out->set = SequenceSet::Parse(a->text);
        if (!a->IsAtom() || !out->set) return Fail("Invalid UID set \"" + a->text + "\"");
        return true;
      case KeyRow::kNone:
        break;
    }
    return true;
  }

  bool Fail(std::string error) {
    if (error_->empty()) *error_ = std::move(error);
    return false;
  }

  // Not owned; must be non-null and outlive the parser. Fail writes to it only while it is empty,
  // so the first error is the one reported.
  std::string* error_;
};

// Whether a field `name` of the header holds `needle` once decoded; an
// empty needle finds every message that has the field.
bool HeaderHas(const MimeHeader& header, std::string_view name, std::string_view needle) {
  std::string upper = AsciiUpper(name);
  for (const HeaderField& field : header.fields) {
    // A field that fails to match does not end the search, as a later one of the same name may
    // still hold the needle.
    if (field.name.size() != name.size() || AsciiUpper(field.name) != upper) continue;
    if (needle.empty() || ContainsFolded(DecodeEncodedWords(field.value), needle)) return true;
  }
  return false;
}

bool AnyHeaderHas(const MimeHeader& header, std::string_view needle) {
  for (const HeaderField& field : header.fields) {
    if (ContainsFolded(DecodeEncodedWords(field.value), needle)) return true;
  }
  return false;
}

// The decoded text of each text part, and the header and parts of each
// message inside, searched.
bool BodyHas(const ParsedMessage& message, const MimePart& part, std::string_view needle) {
  if (part.IsMultipart()) {
    for (const MimePart& child : part.children) {
      if (BodyHas(message, child, needle)) return true;
    }
    return false;
  }
  // A message part whose inside was not parsed has nothing in `encapsulated`; it falls through to
  // the type test below and matches nothing.
  if (part.IsMessage() && !part.encapsulated.empty()) {
    const MimePart& inner = part.encapsulated.front();
    return AnyHeaderHas(inner.header, needle) || BodyHas(message, inner, needle);
  }
  if (part.type != "TEXT") return false;
  std::string text = DecodeTransfer(message.Slice(part.body_begin, part.body_end), part.encoding);
  // The transfer encoding is undone first, because the charset describes the decoded octets. Text
  // in a charset other than these two names is compared as it stands.
  for (const auto& p : part.parameters) {
    if (p.first == "CHARSET") {
      std::string charset = AsciiUpper(p.second);
      if (charset == "ISO-8859-1" || charset == "LATIN1") text = Latin1ToUtf8(text);
    }
  }
  return ContainsFolded(text, needle);
}

}  // namespace

SearchParse ParseSearch(const std::vector<Argument>& arguments) {
  SearchParse result;
  std::size_t first = 0;
  if (!arguments.empty() && arguments[0].Keyword() == "CHARSET") {
    if (arguments.size() < 2 || arguments[1].IsList()) {
      result.error = "CHARSET needs a character set name";
      return result;
    }
    std::string charset = AsciiUpper(arguments[1].text);
    if (charset != "US-ASCII" && charset != "UTF-8") {
      // Set apart from the other errors so that the caller can answer NO with BADCHARSET instead
      // of BAD.
      result.unknown_charset = true;
      result.error = "Unsupported character set " + arguments[1].text;
      return result;
    }
    first = 2;
  }
  if (first == arguments.size()) {
    result.error = "SEARCH needs at least one search key";
    return result;
  }
  std::vector<Argument> keys(arguments.begin() + static_cast<std::ptrdiff_t>(first),
                             arguments.end());
  // The top level is an implicit AND: UNSEEN FROM ann becomes a kAnd over a kUnflag and a kHeader.
  // `key` is set only when every argument was read, so a result holds either a key or an error.
  SearchKey all;
  all.kind = Kind::kAnd;
  if (KeyParser(&result.error).Keys(keys, 0, &all.children)) result.key = std::move(all);
  return result;
}

// AND and OR stop at the first child that decides, in the order the client wrote them, so a flag
// key placed before BODY can spare the parsing of a message.
bool Matches(const SearchKey& key, const SearchMessage& m, const SearchContext& context) {
  switch (key.kind) {
    case Kind::kAll:
      return true;
    case Kind::kAnd:
      for (const SearchKey& child : key.children) {
        if (!Matches(child, m, context)) return false;
      }
      return true;
    case Kind::kOr:
      // Indexing is unchecked here and below: the parser gives kOr two children and kNot one.
      return Matches(key.children[0], m, context) || Matches(key.children[1], m, context);
    case Kind::kNot:
      return !Matches(key.children[0], m, context);
    case Kind::kSequence:
      return key.set->Contains(m.sequence, context.largest_sequence);
    case Kind::kUid:
      return key.set->Contains(m.uid, context.largest_uid);
    case Kind::kFlag:
      return m.flags.Has(key.flag);
    case Kind::kUnflag:
      return !m.flags.Has(key.flag);
    case Kind::kKeyword:
      return m.flags.HasKeyword(key.text);
    case Kind::kUnkeyword:
      return !m.flags.HasKeyword(key.text);
    case Kind::kRecent:
      return m.recent;
    case Kind::kNew:
      return m.recent && !m.flags.Has(kSeen);
    case Kind::kOld:
      return !m.recent;
    case Kind::kBefore:
      // Whole days are compared: BEFORE leaves out the named day, while SINCE includes it.
      return m.internal_day < key.number;
    case Kind::kOn:
      return m.internal_day == key.number;
    case Kind::kSince:
      return m.internal_day >= key.number;
    case Kind::kSentBefore:
    case Kind::kSentOn:
    case Kind::kSentSince: {
      const HeaderField* date = m.parsed().root().header.Find("Date");
      std::optional<std::int64_t> days =
          date == nullptr ? std::nullopt : HeaderDateDays(date->value);
      // Because this is a plain false, NOT SENTON does find a message without a usable date.
      if (!days) return false;  // no date: never sent before, on or since a day
      if (key.kind == Kind::kSentBefore) return *days < key.number;
      if (key.kind == Kind::kSentOn) return *days == key.number;
      return *days >= key.number;
    }
    case Kind::kLarger:
      // Both size tests are strict, so a message of exactly 100 octets matches neither LARGER 100
      // nor SMALLER 100.
      return m.size > static_cast<std::uint64_t>(key.number);
    case Kind::kSmaller:
      return m.size < static_cast<std::uint64_t>(key.number);
    case Kind::kHeader:
      return HeaderHas(m.parsed().root().header, key.field, key.text);
    case Kind::kBody: {
      const ParsedMessage& parsed = m.parsed();
      return BodyHas(parsed, parsed.root(), key.text);
    }
    case Kind::kText: {
      const ParsedMessage& parsed = m.parsed();
      return AnyHeaderHas(parsed.root().header, key.text) ||
             BodyHas(parsed, parsed.root(), key.text);
    }
  }
  return false;
}

}  // namespace haldwick::imap
