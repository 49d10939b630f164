// The MIME parser on any stored message. Besides what the sanitizers catch,
// the message's size counted from its stored form must be its length, every
// part's offsets must lie inside the message in order, BODY[] must be the
// message itself, each part's section must be its body, and ENVELOPE and
// BODYSTRUCTURE must be one parenthesised list of well-formed atoms,
// quoted strings and literals.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "imap/body_section.h"
#include "imap/command_parser.h"
#include "imap/limits.h"
#include "imap/message_text.h"
#include "imap/mime_structure.h"
#include "imap/search.h"

namespace {

using namespace haldwick::imap;

// The response grammar puts lists side by side without a space, so this is
// its own small reader rather than the command parser.
void CheckList(const std::string& text) {
  FUZZ_CHECK(!text.empty() && text[0] == '(');
  int depth = 0;
  std::size_t i = 0;
  bool after_item = false;  // a space may follow only an item
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ') {
      FUZZ_CHECK(after_item);
      after_item = false;
      ++i;
      continue;
    }
    after_item = c != '(';
    if (c == '(') {
      ++depth;
      ++i;
    } else if (c == ')') {
      FUZZ_CHECK(--depth >= 0);
      ++i;
      if (depth == 0) FUZZ_CHECK(i == text.size());
    } else if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        FUZZ_CHECK(text[i] != '\r' && text[i] != '\n' && text[i] != '\0');
        if (text[i] == '\\') {
          ++i;
          FUZZ_CHECK(i < text.size() && (text[i] == '"' || text[i] == '\\'));
        }
      }
      FUZZ_CHECK(i < text.size());
      ++i;
    } else if (c == '{') {
      std::size_t close = text.find("}\r\n", i);
      FUZZ_CHECK(close != std::string::npos);
      std::size_t n = std::stoul(text.substr(i + 1, close - i - 1));
      i = close + 3 + n;
      FUZZ_CHECK(i <= text.size());
    } else {
      std::size_t start = i;
      while (i < text.size() && IsAtomChar(text[i])) ++i;
      FUZZ_CHECK(i > start);
      std::string atom = text.substr(start, i - start);
      FUZZ_CHECK(atom == "NIL" || atom.find_first_not_of("0123456789") == std::string::npos);
    }
  }
  FUZZ_CHECK(depth == 0);
}

// `direct`: the path to the part runs through multiparts only, so its
// numbers name the part itself.
void CheckPart(const ParsedMessage& message, const MimePart& part, std::vector<std::uint32_t> path,
               bool direct, int depth) {
  const std::size_t size = message.text().size();
  FUZZ_CHECK(part.header.begin <= part.header.end && part.header.end == part.body_begin);
  FUZZ_CHECK(part.body_begin <= part.body_end && part.body_end <= size);
  for (const HeaderField& f : part.header.fields) {
    FUZZ_CHECK(part.header.begin <= f.begin && f.begin < f.end && f.end <= part.header.end);
  }
  FUZZ_CHECK(depth <= kMaxMimeDepth + 1);
  if (!path.empty()) {
    BodySection section;
    section.parts = path;
    std::string text = SectionText(message, section);
    if (direct) FUZZ_CHECK(text == message.Slice(part.body_begin, part.body_end));
    FUZZ_CHECK(text.size() <= size);
  }
  std::uint32_t n = 0;
  for (const MimePart& child : part.children) {
    std::vector<std::uint32_t> child_path = path;
    child_path.push_back(++n);
    CheckPart(message, child, child_path, direct, depth + 1);
  }
  for (const MimePart& inner : part.encapsulated) {
    CheckList(message.Envelope(inner));
    CheckPart(message, inner, path, false, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ParsedMessage message(MessageFromStored(text));
  FUZZ_CHECK(MessageSizeFromStored(text) == message.text().size());
  CheckList(message.Envelope());
  CheckList(message.BodyStructure(true));
  CheckList(message.BodyStructure(false));
  BodySection all;
  FUZZ_CHECK(SectionText(message, all) == message.text());
  CheckPart(message, message.root(), {}, true, 0);
  for (const MimePart& child : message.root().children) {
    FUZZ_CHECK(child.body_end <= message.text().size());
  }

  // Search decodes every text part and header.
  ParseResult command = ParseCommand("t SEARCH OR TEXT x SENTON 1-Jan-2027");
  SearchParse search = ParseSearch(command.command->arguments);
  SearchMessage m;
  m.parsed = [&]() -> const ParsedMessage& { return message; };
  Matches(*search.key, m, SearchContext{1, 1});
  std::string decoded = DecodeEncodedWords(text);
  (void)ContainsFolded(decoded, "caf\xc3\xa9");
  return 0;
}
