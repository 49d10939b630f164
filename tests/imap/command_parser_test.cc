// The command reader, the command parser and sequence sets, over tables of
// wire forms that include the corner cases of the formal syntax.
#include "imap/command_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/command_reader.h"
#include "imap/sequence_set.h"

namespace haldwick::imap {
namespace {

using namespace std::string_literals;

// Arguments as a compact text: atoms bare, strings in <>, literals in
// <{...}>, lists in ().
std::string Render(const std::vector<Argument>& arguments) {
  // Keeps apart what the parser keeps apart: the same text as atom, quoted string and literal
  // gives x, <x> and <{x}>. Lists are rendered by a call on their items, so nesting shows as
  // nested parentheses and an empty list as "()".
  std::string out;
  for (const Argument& a : arguments) {
    if (!out.empty()) out += ' ';
    switch (a.kind) {
      case Argument::Kind::kAtom:
        out += a.text;
        break;
      case Argument::Kind::kString:
        out += a.literal ? "<{" + a.text + "}>" : "<" + a.text + ">";
        break;
      case Argument::Kind::kList:
        out += "(" + Render(a.items) + ")";
        break;
    }
  }
  return out;
}

// The wire text is one complete command without its final CR LF, the form in which the reader
// hands commands over.
TEST(CommandParserTest, SplitsCommandsIntoTagNameAndArguments) {
  struct Case {
    std::string wire;
    std::string tag;
    std::string name;
    std::string arguments;
  };
  // The command name is converted to upper case, while tag and arguments keep theirs. Quoted
  // strings lose their escapes. A literal takes exactly the announced number of bytes, whatever
  // they are: after {3} the bytes "()\" are data and " y" is the next argument. A BODY[...] item
  // stays one atom even with blanks and parentheses in it, and a "]" inside quotes does not close
  // it. For UID the inner command is simply the first argument.
  const Case cases[] = {
      {"a1 NOOP", "a1", "NOOP", ""},
      {"A.1 capability", "A.1", "CAPABILITY", ""},
      {"t] noop", "t]", "NOOP", ""},  // "]" is an ASTRING-CHAR
      {"x LOGIN alice secret", "x", "LOGIN", "alice secret"},
      {R"(x LOGIN "alice" "p a\"s\\s")", "x", "LOGIN", R"(<alice> <p a"s\s>)"},
      {R"(x LOGIN "" "")", "x", "LOGIN", "<> <>"},
      {"x LOGIN {5}\r\nalice {6+}\r\nsec\"et", "x", "LOGIN", "<{alice}> <{sec\"et}>"},
      {"x LOGIN {0}\r\n {2}\r\n\r\n", "x", "LOGIN", "<{}> <{\r\n}>"},
      {"x LOGIN {3}\r\n()\\ y", "x", "LOGIN", "<{()\\}> y"},
      {"x FETCH 1:* (FLAGS UID)", "x", "FETCH", "1:* (FLAGS UID)"},
      {"x FETCH 4:2,7,* ALL", "x", "FETCH", "4:2,7,* ALL"},
      {"x FETCH 1 (BODY.PEEK[HEADER.FIELDS (FROM TO)]<0.100> BODY[1.2.MIME])", "x", "FETCH",
       "1 (BODY.PEEK[HEADER.FIELDS (FROM TO)]<0.100> BODY[1.2.MIME])"},
      {"x FETCH 1 BODY[HEADER.FIELDS (\"X-]\" FROM)]", "x", "FETCH",
       "1 BODY[HEADER.FIELDS (\"X-]\" FROM)]"},
      {"x FETCH 1 BODY[]", "x", "FETCH", "1 BODY[]"},
      {"x STORE 1 +FLAGS.SILENT (\\Seen \\Deleted $Junk)", "x", "STORE",
       "1 +FLAGS.SILENT (\\Seen \\Deleted $Junk)"},
      {"x STORE 1 FLAGS ()", "x", "STORE", "1 FLAGS ()"},
      {"x SEARCH (OR (SEEN) (NOT (DELETED)))", "x", "SEARCH", "(OR (SEEN) (NOT (DELETED)))"},
      {"x SEARCH CHARSET UTF-8 SUBJECT {4+}\r\n\xc3\xa9t\xc3", "x", "SEARCH",
       "CHARSET UTF-8 SUBJECT <{\xc3\xa9t\xc3}>"},
      {"x LIST \"\" %", "x", "LIST", "<> %"},
      {"x LIST \"\" *", "x", "LIST", "<> *"},
      {"x UID FETCH 1:* FLAGS", "x", "UID", "FETCH 1:* FLAGS"},
      {"x SELECT \"INBOX\"", "x", "SELECT", "<INBOX>"},
  };
  for (const Case& c : cases) {
    ParseResult result = ParseCommand(c.wire);
    ASSERT_TRUE(result.command) << c.wire << ": " << result.error;
    EXPECT_EQ(result.command->tag, c.tag) << c.wire;
    EXPECT_EQ(result.command->name, c.name) << c.wire;
    EXPECT_EQ(Render(result.command->arguments), c.arguments) << c.wire;
  }
}

TEST(CommandParserTest, RefusesMalformedCommandsWithAReason) {
  struct Case {
    std::string wire;
    std::string tag;    // the tag of the BAD
    std::string error;  // a part of the reason
  };
  // The tag is "*" as long as no valid tag has been read, and the client's own tag afterwards.
  // Expected errors are fragments, so the full wording may vary. The row with a NUL needs the s
  // suffix, because a plain C string would end at that byte. The last row opens 40 lists, more
  // than the parser accepts, which bounds its nesting.
  const Case cases[] = {
      {"", "*", "Empty command line"},
      {" a NOOP", "*", "tag"},
      {"+ NOOP", "*", "tag"},
      {"a*b NOOP", "*", "tag"},
      {"{3} NOOP", "*", "tag"},
      {"a", "a", "Missing command"},
      {"a ", "a", "command name"},
      {"a  NOOP", "a", "command name"},
      {"a NO-OP", "a", "command name"},
      {"a NOOP ", "a", "exactly one space"},
      {"a LOGIN  x y", "a", "exactly one space"},
      {"a LOGIN \"x", "a", "closing \" is missing"},
      {"a LOGIN \"x\\", "a", "closing \" is missing"},
      {"a LOGIN \"x\\n\" y", "a", "only \\\" and \\\\ may be escaped"},
      {"a LOGIN \"x\ty\" z", "a", "literal"},  // TAB is a CTL? no: quoted TEXT-CHAR allows it
      {"a LOGIN x\x01y z", "a", "Control character"},
      {"a LOGIN \"x\"y z", "a", "Missing space"},
      {"a LOGIN x\"y\" z", "a", "in an atom"},
      {"a LOGIN {5}\r\nabc", "a", "shorter than announced"},
      {"a LOGIN {x}\r\nabc", "a", "Invalid literal"},
      {"a LOGIN {}\r\n", "a", "Invalid literal"},
      {"a LOGIN {3}x", "a", "Invalid literal"},
      {"a LOGIN {3}\r\na\0b c"s, "a", "NUL in literal"},
      {"a FETCH 1 (FLAGS", "a", "\")\" is missing"},
      {"a FETCH 1 (FLAGS UID))", "a", "without its \"(\""},
      {"a FETCH 1 FLAGS)", "a", "without its \"(\""},
      {"a FETCH 1 ( FLAGS)", "a", "exactly one space"},
      {"a FETCH 1 (FLAGS )", "a", "exactly one space"},
      {"a FETCH 1 (FLAGS(UID))", "a", "Unexpected \"(\""},
      {"a FETCH 1 BODY[HEADER", "a", "\"]\" is missing"},
      {"a FETCH 1 BODY[1[2]]", "a", "\"]\" is missing"},
      {"a FETCH 1 BODY[HEADER.FIELDS (\"\\", "a", "\"]\" is missing"},
      {"a SEARCH " + std::string(40, '(') + "ALL" + std::string(40, ')'), "a", "nested too deeply"},
  };
  for (const Case& c : cases) {
    ParseResult result = ParseCommand(c.wire);
    if (c.wire == "a LOGIN \"x\ty\" z") {
      // A TAB is a TEXT-CHAR, which a quoted string may hold.
      ASSERT_TRUE(result.command) << result.error;
      EXPECT_EQ(Render(result.command->arguments), "<x\ty> z");
      continue;
    }
    EXPECT_FALSE(result.command) << c.wire;
    // A refused command has no command object, so the tag for the answer is carried by the result
    // itself.
    EXPECT_EQ(result.tag, c.tag) << c.wire;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << c.wire << ": " << result.error;
  }
}

TEST(CommandParserTest, QuotesWhatAQuotedStringCanCarryAndSendsTheRestAsLiterals) {
  struct Case {
    std::string text;
    std::string wire;
  };
  // Quotes and backslashes are escaped within a quoted string. Line ends, bytes outside ASCII and
  // a text of 1024 characters lead to a literal. Its number counts bytes: "two\r\nlines" has 3 + 2
  // + 5 = 10, and the four letters of the next text take 5.
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"two\r\nlines", "{10}\r\ntwo\r\nlines"},
      {"caf\xc3\xa9", "{5}\r\ncaf\xc3\xa9"},
      {std::string(1024, 'x'), "{1024}\r\n" + std::string(1024, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteString(c.text), c.wire) << c.text;
  // A missing value is NIL, which differs from an empty text, written as "".
  EXPECT_EQ(NString(std::nullopt), "NIL");
  // What QuoteString writes, the parser reads back as the same text.
  for (const Case& c : cases) {
    // The prefix supplies a tag and a name, since the parser accepts only complete commands.
    ParseResult result = ParseCommand("t X " + c.wire);
    ASSERT_TRUE(result.command) << c.text;
    ASSERT_EQ(result.command->arguments.size(), 1u);
    EXPECT_EQ(result.command->arguments[0].text, c.text);
  }
}

TEST(SequenceSetTest, ParsesNumbersRangesInEitherOrderAndStar) {
  struct Case {
    std::string text;
    std::uint32_t largest;
    std::vector<std::uint32_t> members;  // of 1..8
    std::uint32_t highest;
  };
  // "*" stands for the largest number in use, and a range may be given from either end. With 3 as
  // the largest, "7:*" therefore means 3 to 7. With 0 there is nothing for "*" to name: "1:*" has
  // no members, yet Highest() still gives the 1 that is written out. The last row is the greatest
  // 32-bit number.
  const Case cases[] = {
      {"1", 8, {1}, 1},
      {"2:4", 8, {2, 3, 4}, 4},
      {"4:2", 8, {2, 3, 4}, 4},
      {"*", 8, {8}, 8},
      {"*", 5, {5}, 5},
      {"6:*", 8, {6, 7, 8}, 8},
      {"*:6", 8, {6, 7, 8}, 8},
      {"7:*", 3, {3, 4, 5, 6, 7}, 7},  // "*" below the first number still names it
      {"1,3,5:6", 8, {1, 3, 5, 6}, 6},
      {"1:*", 0, {}, 1},  // an empty mailbox: "*" names nothing
      {"2,1:*", 0, {2}, 2},
      {"4294967295", 8, {}, 4294967295u},
  };
  for (const Case& c : cases) {
    std::optional<SequenceSet> set = SequenceSet::Parse(c.text);
    ASSERT_TRUE(set) << c.text;
    std::vector<std::uint32_t> members;
    // Only 1 to 8 are probed. A number beyond that, as in the last row, is seen through Highest()
    // alone.
    for (std::uint32_t n = 1; n <= 8; ++n) {
      if (set->Contains(n, c.largest)) members.push_back(n);
    }
    EXPECT_EQ(members, c.members) << c.text << " with * = " << c.largest;
    EXPECT_EQ(set->Highest(c.largest), c.highest) << c.text;
  }
  // Zero, leading zeros, empty parts, a second colon and blanks are refused. 4294967296 is one
  // more than 32 bits hold and must be refused rather than wrap to 0.
  for (std::string bad : {"", "0", "01", "1:0", "1,", ",1", "1,,2", "1:", ":2", "1:2:3", "a", "-1",
                          "1 2", "4294967296", "99999999999", "**", "$"}) {
    EXPECT_FALSE(SequenceSet::Parse(bad)) << bad;
  }
}

// What the reader says after each chunk, and the commands it gives.
struct ReaderStep {
  std::string chunk;
  std::vector<CommandReader::Outcome> outcomes;  // Next() until kNeedMore or kContinuation
};

// Each case feeds the reader chunk by chunk, as a connection might deliver them, and compares the
// outcomes after each chunk as well as the commands and refusals at the end.
TEST(CommandReaderTest, CutsCommandsAndAsksForContinuationsOfSynchronisingLiterals) {
  using O = CommandReader::Outcome;
  struct Case {
    std::string name;
    std::vector<ReaderStep> steps;
    std::vector<std::string> commands;
    std::vector<std::string> refusals;  // "tag: part of reason"
  };
  // Longer than the 65536 octets allowed per line.
  const std::string long_line(70000, 'x');
  // A command keeps its literals with their announcements and loses only its final CR LF. After a
  // refused {65537} the client has not yet sent the data, so what follows is read as a new
  // command. With {n+} the data comes without waiting, so the reader cannot continue reliably and
  // reports kFatal; that row's number exceeds 64 bits and must not wrap to a small one. An
  // overlong line is refused before its end arrives, and the rest is skipped silently up to the
  // line end, even when CR and LF come in different chunks.
  const Case cases[] = {
      {"two commands in one chunk",
       {{"a NOOP\r\nb NOOP\r\n", {O::kCommand, O::kCommand, O::kNeedMore}}},
       {"a NOOP", "b NOOP"},
       {}},
      {"a command in pieces, CR and LF apart",
       {{"a NO", {O::kNeedMore}}, {"OP\r", {O::kNeedMore}}, {"\n", {O::kCommand, O::kNeedMore}}},
       {"a NOOP"},
       {}},
      {"a synchronising literal waits for its continuation",
       {{"a LOGIN {5}\r\n", {O::kContinuation}},
        {"al", {O::kNeedMore}},
        {"ice {6}\r\n", {O::kContinuation}},
        {"secret\r\n", {O::kCommand, O::kNeedMore}}},
       {"a LOGIN {5}\r\nalice {6}\r\nsecret"},
       {}},
      {"a literal may hold CR LF and what looks like a literal",
       {{"a X {7+}\r\n{1}\r\n\r\n y\r\n", {O::kCommand, O::kNeedMore}}},
       {"a X {7+}\r\n{1}\r\n\r\n y"},
       {}},
      {"non-synchronising literals need no continuation",
       {{"a LOGIN {5+}\r\nalice {6+}\r\nsecret\r\nb NOOP\r\n",
         {O::kCommand, O::kCommand, O::kNeedMore}}},
       {"a LOGIN {5+}\r\nalice {6+}\r\nsecret", "b NOOP"},
       {}},
      {"an empty synchronising literal still waits",
       {{"a LOGIN {0}\r\n", {O::kContinuation}}, {" x\r\n", {O::kCommand, O::kNeedMore}}},
       {"a LOGIN {0}\r\n x"},
       {}},
      {"a too big synchronising literal is refused and the next command read",
       {{"a LOGIN {65537}\r\nb NOOP\r\n", {O::kRefused, O::kCommand, O::kNeedMore}}},
       {"b NOOP"},
       {"a: Literal too big: at most 65536 octets"}},
      {"a too big non-synchronising literal ends the session",
       {{"a LOGIN {99999999999999999999+}\r\nb NOOP\r\n", {O::kFatal, O::kCommand, O::kNeedMore}}},
       {"b NOOP"},
       {"a: Literal too big"}},
      {"a too long line is refused once, at once, and skipped",
       {{"t1 LOGIN " + long_line, {O::kRefused, O::kNeedMore}},
        {long_line + "\r", {O::kNeedMore}},
        {"\nt2 NOOP\r\n", {O::kCommand, O::kNeedMore}}},
       {"t2 NOOP"},
       {"t1: Command line too long: at most 65536 octets per line"}},
      {"a too long line after a literal is refused",
       {{"t1 X {1+}\r\nx" + long_line + "\r\nt2 NOOP\r\n",
         {O::kRefused, O::kCommand, O::kNeedMore}}},
       {"t2 NOOP"},
       {"t1: Command line too long"}},
      {"braces that are not a literal end the command",
       {{"a X {5\r\nb X 5}\r\nc X {+}\r\n", {O::kCommand, O::kCommand, O::kCommand, O::kNeedMore}}},
       {"a X {5", "b X 5}", "c X {+}"},
       {}},
  };
  for (const Case& c : cases) {
    CommandReader reader;
    std::vector<std::string> commands;
    std::vector<std::string> refusals;
    for (const ReaderStep& step : c.steps) {
      reader.Add(step.chunk);
      std::vector<O> outcomes;
      // One chunk can complete several commands, so Next() is called until it asks for more input
      // or for a continuation.
      for (;;) {
        O outcome = reader.Next();
        outcomes.push_back(outcome);
        if (outcome == O::kCommand) commands.push_back(reader.TakeCommand());
        // The tag and the reason are fetched right after the outcome, before the next call to
        // Next().
        if (outcome == O::kRefused || outcome == O::kFatal) {
          refusals.push_back(reader.refused_tag() + ": " + reader.refusal());
        }
        // The limit on the outcomes stops the loop, with a failed comparison, should the reader
        // never ask for input.
        if (outcome == O::kNeedMore || outcome == O::kContinuation || outcomes.size() > 10) break;
      }
      // Only the start of the chunk is printed, as some chunks are over 70000 bytes long.
      EXPECT_EQ(outcomes, step.outcomes) << c.name << " after " << step.chunk.substr(0, 40);
    }
    EXPECT_EQ(commands, c.commands) << c.name;
    ASSERT_EQ(refusals.size(), c.refusals.size()) << c.name;
    for (std::size_t i = 0; i < refusals.size(); ++i) {
      // The expected text is compared with the beginning of the refusal, so a case may leave out
      // the end of the wording.
      EXPECT_EQ(refusals[i].substr(0, c.refusals[i].size()), c.refusals[i]) << c.name;
    }
  }
}

// The second command arrives in the same chunk as STARTTLS, hence before any encryption. The
// caller must be able to notice such bytes and drop them, or they would later count as sent under
// TLS.
TEST(CommandReaderTest, StartTlsRuleSeesBytesSentAfterACommand) {
  CommandReader reader;
  reader.Add("a STARTTLS\r\nb LOGIN x y\r\n");
  ASSERT_EQ(reader.Next(), CommandReader::Outcome::kCommand);
  EXPECT_EQ(reader.TakeCommand(), "a STARTTLS");
  EXPECT_TRUE(reader.HasPendingBytes());
  reader.DiscardPending();
  EXPECT_FALSE(reader.HasPendingBytes());
  // After the discard the LOGIN is gone for good: the reader waits for new input instead of
  // returning it.
  EXPECT_EQ(reader.Next(), CommandReader::Outcome::kNeedMore);
}

}  // namespace
}  // namespace haldwick::imap
