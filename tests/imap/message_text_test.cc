// The message made from its stored form, and the decoders that search uses.
#include "imap/message_text.h"

#include <gtest/gtest.h>

#include <string>

namespace haldwick::imap {
namespace {

using namespace std::string_literals;

// Stored lines that begin with a dot lose that one dot, and a line of a lone dot ends the message:
// ".." gives ".", "...b" gives "..b" and ".c" gives "c".
TEST(MessageTextTest, MessageFromStoredUndoesDotStuffingAndDropsTheEndLine) {
  struct Case {
    std::string stored;
    std::string message;
  };
  // The row with a NUL needs the s suffix on both strings; without it each literal would be cut at
  // the NUL and only "x" compared.
  const Case cases[] = {
      {".\r\n", ""},
      {"Subject: x\r\n\r\nbody\r\n.\r\n", "Subject: x\r\n\r\nbody\r\n"},
      {"a\r\n..\r\n...b\r\n.c\r\n.\r\n", "a\r\n.\r\n..b\r\nc\r\n"},
      {"a\r\n\r\n\r\n.\r\n", "a\r\n\r\n\r\n"},
      // A lone LF becomes CR LF; a CR inside a line stays.
      {"a\nb\rc\r\n.\r\n", "a\r\nb\rc\r\n"},
      // Nothing after the end line belongs to the message.
      {"a\r\n.\r\nb\r\n", "a\r\n"},
      // A stored text cut short keeps what it has.
      {"a\r\nb", "a\r\nb"},
      {"", ""},
      {"x\0y\r\n.\r\n"s, "x\0y\r\n"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageFromStored(c.stored), c.message) << c.stored;
    // The size is that of the rebuilt message, not of the stored text: the row with "...b" stores
    // 20 bytes and must report 14.
    EXPECT_EQ(MessageSizeFromStored(c.stored), c.message.size()) << c.stored;
  }
}

TEST(MessageTextTest, DecodersOfBodiesAndHeaders) {
  struct Case {
    std::string kind;
    std::string in;
    std::string out;
  };
  // Faulty input is decoded as far as it goes. "=G1" is no hex pair and stays, a lone "=" at the
  // end is dropped, and base64 skips characters outside its alphabet and does without padding. An
  // encoded word with an unknown encoding or a blank inside stays as written.
  const Case cases[] = {
      {"unfold", "  a\r\n b\r\n\tc  ", "a b\tc"},
      {"unfold", " \r\n ", ""},
      {"qp", "Caf=C3=A9 =3D x", "Caf\xc3\xa9 = x"},
      {"qp", "soft=\r\nbreak and=  \r\nblanks", "softbreak andblanks"},
      {"qp", "lower =c3=a9", "lower \xc3\xa9"},
      {"qp", "bad =G1 and =", "bad =G1 and "},
      {"b64", "SGVsbG8sIFdvcmxkIQ==", "Hello, World!"},
      {"b64", "SGVs\r\nbG8", "Hello"},
      {"b64", "SG!V*s bG8=", "Hello"},
      {"b64", "", ""},
      {"2047", "=?UTF-8?Q?Caf=C3=A9?= menu", "Caf\xc3\xa9 menu"},
      {"2047", "=?utf-8?b?w4lsaXNl?=", "\xc3\x89lise"},
      {"2047", "=?ISO-8859-1?Q?Andr=E9?= Pirard", "Andr\xc3\xa9 Pirard"},
      {"2047", "=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "ab"},  // blanks between words go
      {"2047", "=?UTF-8?Q?a_b?=  c", "a b  c"},
      {"2047", "x =?UTF-8?Q?a?=", "x a"},
      {"2047", "=?UTF-8*en?Q?hi?=", "hi"},
      {"2047", "=?UTF-8?X?a?= =?broken", "=?UTF-8?X?a?= =?broken"},
      {"2047", "=?UTF-8?Q?has space?=", "=?UTF-8?Q?has space?="},
      {"latin1", "\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) {
    // A kind that matches none of the four names falls through to Latin1ToUtf8, so a mistyped kind
    // in a new row would run the wrong decoder.
    std::string out = c.kind == "unfold" ? UnfoldValue(c.in)
                      : c.kind == "qp"   ? DecodeQuotedPrintable(c.in)
                      : c.kind == "b64"  ? DecodeBase64(c.in)
                      : c.kind == "2047" ? DecodeEncodedWords(c.in)
                                         : Latin1ToUtf8(c.in);
    EXPECT_EQ(out, c.out) << c.kind << " " << c.in;
  }
  EXPECT_EQ(DecodeTransfer("YQ==", "Base64"), "a");
  EXPECT_EQ(DecodeTransfer("=41", "quoted-printable"), "A");
  // 8bit calls for no decoding, so the same three characters that gave "A" above come back
  // untouched.
  EXPECT_EQ(DecodeTransfer("=41", "8bit"), "=41");
}

TEST(MessageTextTest, ContainsFoldedIgnoresCase) {
  struct Case {
    std::string haystack;
    std::string needle;
    bool found;
  };
  // Case is folded beyond ASCII, but accents count: "cafe" is not in "café". Some literals are
  // split after a hex escape because the next letter is a hex digit too and would be read as part
  // of the escape.
  const Case cases[] = {
      {"Hello World", "o w", true},
      {"Hello World", "WORLD", true},
      {"Hello World", "", true},
      {"", "a", false},
      {"Hello", "hello!", false},
      {"CAF\xc3\x89", "caf\xc3\xa9", true},                    // É and é
      {"\xd0\x9f\xd0\xa0\xd0\x98", "\xd0\xbf\xd1\x80", true},  // ПРИ / пр
      {"\xce\xa3\xce\x99", "\xcf\x83\xce\xb9", true},          // ΣΙ / σι
      {"\xc5\x81\xc3\xb3"
       "d\xc5\xba",
       "\xc5\x82\xc3\x93"
       "D\xc5\xb9",
       true},  // Łódź
      {"caf\xc3\xa9", "cafe", false},
      {"\xff\xfe"
       "abc",
       "ABC", true},  // bytes that are not UTF-8 stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContainsFolded(c.haystack, c.needle), c.found) << c.haystack << " / " << c.needle;
  }
}

}  // namespace
}  // namespace haldwick::imap
