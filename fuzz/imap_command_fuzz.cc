// The IMAP command reader and parser on any bytes: the input's first byte
// sets the size of the chunks the rest arrives in. Besides what the
// sanitizers catch, every command the parser accepts must have a valid tag,
// every string argument must come back unchanged through QuoteString, and
// the commands' own argument parsers (sequence sets, body sections, search
// keys) must take whatever shape the arguments have.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "imap/body_section.h"
#include "imap/command_parser.h"
#include "imap/command_reader.h"
#include "imap/limits.h"
#include "imap/search.h"
#include "imap/sequence_set.h"

namespace {

using namespace haldwick::imap;

void CheckArguments(const std::vector<Argument>& arguments, int depth) {
  FUZZ_CHECK(depth <= kMaxNestingDepth + 1);
  for (const Argument& a : arguments) {
    if (a.IsList()) {
      CheckArguments(a.items, depth + 1);
      continue;
    }
    if (a.IsString()) {
      ParseResult again = ParseCommand("t X " + QuoteString(a.text));
      FUZZ_CHECK(again.command && again.command->arguments.size() == 1);
      FUZZ_CHECK(again.command->arguments[0].text == a.text);
      continue;
    }
    FUZZ_CHECK(!a.text.empty());
    if (std::optional<SequenceSet> set = SequenceSet::Parse(a.text)) {
      FUZZ_CHECK(!set->ranges().empty());
      std::uint32_t highest = set->Highest(7);
      for (std::uint32_t n : {1u, 7u, highest}) {
        if (set->Contains(n, 7)) FUZZ_CHECK(n <= highest);
      }
    }
    std::string error;
    if (std::optional<BodySection> section = ParseBodySection(a.text, &error)) {
      FUZZ_CHECK(section->ResponseName().starts_with("BODY["));
    } else {
      FUZZ_CHECK(!error.empty());
    }
  }
}

void CheckCommand(const std::string& wire) {
  ParseResult result = ParseCommand(wire);
  if (!result.command) {
    FUZZ_CHECK(!result.error.empty() && !result.tag.empty());
    return;
  }
  const Command& c = *result.command;
  FUZZ_CHECK(!c.tag.empty() && !c.name.empty());
  for (char ch : c.tag) FUZZ_CHECK(IsTagChar(ch));
  CheckArguments(c.arguments, 0);
  SearchParse search = ParseSearch(c.arguments);
  FUZZ_CHECK(search.key.has_value() == search.error.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] % 64 + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  CommandReader reader;
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    reader.Add(input.substr(at, chunk));
    for (int steps = 0;; ++steps) {
      FUZZ_CHECK(steps < 100000);
      CommandReader::Outcome outcome = reader.Next();
      if (outcome == CommandReader::Outcome::kNeedMore) break;
      if (outcome == CommandReader::Outcome::kCommand) CheckCommand(reader.TakeCommand());
      if (outcome == CommandReader::Outcome::kRefused ||
          outcome == CommandReader::Outcome::kFatal) {
        FUZZ_CHECK(!reader.refusal().empty() && !reader.refused_tag().empty());
      }
      if (outcome == CommandReader::Outcome::kFatal) return 0;
    }
  }
  return 0;
}
