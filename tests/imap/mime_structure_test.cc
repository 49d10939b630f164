// The MIME parser over small fixtures: ENVELOPE, BODY and BODYSTRUCTURE in
// RFC 3501's syntax, and the sections that BODY[section]<partial> cuts.
#include "imap/mime_structure.h"

#include <gtest/gtest.h>

#include <string>

#include "imap/body_section.h"

namespace haldwick::imap {
namespace {

// multipart/mixed holding a multipart/alternative, a message/rfc822 and a
// base64 attachment, with a preamble and an epilogue.
const std::string kNested =
    "From: \"Alice Example\" <alice@example.org>\r\n"
    "To: bob@example.org, Group: carol@example.org, \"Dave\" <dave@x.test>;\r\n"
    "Subject: =?UTF-8?Q?Caf=C3=A9?= menu\r\n"
    "Date: Sat, 2 Jan 2027 10:00:00 +0000\r\n"
    "Message-ID: <m1@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Caf=C3=A9 au lait\r\n"
    "--inner\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>Hi</p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "From: eve@example.org\r\n"
    "Subject: inner\r\n"
    "\r\n"
    "Inner body\r\n"
    "--outer\r\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC\r\n"
    "--outer--\r\n"
    "epilogue\r\n";

// Both forms of the structure are checked on one message, so a change to the fixture's text shifts
// the octet and line counts in each of them. The preamble and epilogue belong to no part and show
// up in neither.
TEST(MimeStructureTest, NestedMultipartGivesEnvelopeBodyAndBodyStructure) {
  ParsedMessage message(kNested);
  // With no Sender or Reply-To field, the From address fills all three places. The subject keeps
  // its encoded word, as decoding is left to the client. A group opens with an entry that has only
  // its name and closes with one of four NILs; the three NILs before the Message-ID are Cc, Bcc
  // and In-Reply-To.
  EXPECT_EQ(message.Envelope(),
            "(\"Sat, 2 Jan 2027 10:00:00 +0000\" \"=?UTF-8?Q?Caf=C3=A9?= menu\" "
            "((\"Alice Example\" NIL \"alice\" \"example.org\")) "
            "((\"Alice Example\" NIL \"alice\" \"example.org\")) "
            "((\"Alice Example\" NIL \"alice\" \"example.org\")) "
            "((NIL NIL \"bob\" \"example.org\")(NIL NIL \"Group\" NIL)"
            "(NIL NIL \"carol\" \"example.org\")(\"Dave\" NIL \"dave\" \"x.test\")"
            "(NIL NIL NIL NIL)) NIL NIL NIL \"<m1@example.org>\")");
  // The five closing NILs are To, Cc, Bcc, In-Reply-To and Message-ID, which the inner message
  // lacks; its missing Date is the NIL in front.
  const std::string inner_envelope =
      "(NIL \"inner\" ((NIL NIL \"eve\" \"example.org\")) ((NIL NIL \"eve\" \"example.org\")) "
      "((NIL NIL \"eve\" \"example.org\")) NIL NIL NIL NIL NIL)";
  // Sizes count the encoded octets, without the line break before a delimiter, which belongs to
  // the delimiter. "Caf=C3=A9 au lait" is therefore 17 octets, and one line although no line break
  // is left. The inner message has 23 + 16 + 2 octets of header and 10 of body, 51 in 4 lines.
  // Parts that name no charset or encoding get US-ASCII and 7BIT.
  EXPECT_EQ(message.BodyStructure(true),
            "(((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"QUOTED-PRINTABLE\" 17 1 "
            "NIL NIL NIL NIL)"
            "(\"TEXT\" \"HTML\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 9 1 NIL NIL NIL NIL)"
            " \"ALTERNATIVE\" (\"BOUNDARY\" \"inner\") NIL NIL NIL)"
            "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 51 " +
                inner_envelope +
                " (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 10 1 NIL NIL NIL "
                "NIL) 4 NIL NIL NIL NIL)"
                "(\"APPLICATION\" \"OCTET-STREAM\" (\"NAME\" \"a.bin\") NIL NIL \"BASE64\" 4 NIL "
                "(\"ATTACHMENT\" (\"FILENAME\" \"a.bin\")) NIL NIL)"
                " \"MIXED\" (\"BOUNDARY\" \"outer\") NIL NIL NIL)");
  // Without extensions a multipart ends at its subtype, and a single part after its size or, for
  // text and messages, its line count. Parameters such as CHARSET are basic fields and stay.
  EXPECT_EQ(message.BodyStructure(false),
            "(((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"QUOTED-PRINTABLE\" 17 1)"
            "(\"TEXT\" \"HTML\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 9 1) \"ALTERNATIVE\")"
            "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 51 " +
                inner_envelope +
                " (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 10 1) 4)"
                "(\"APPLICATION\" \"OCTET-STREAM\" (\"NAME\" \"a.bin\") NIL NIL \"BASE64\" 4)"
                " \"MIXED\")");
}

// Each item goes through the parser, the response name and the cut, so a row shows how a request's
// spelling and its result relate.
TEST(MimeStructureTest, SectionsCutPartsHeadersAndRanges) {
  ParsedMessage message(kNested);
  // The item is what the client asks for; the name is what the answer carries, in which the PEEK
  // and the length of a partial are gone.
  struct Case {
    std::string item;
    std::string name;  // in the response
    std::string text;
  };
  // Field names match in either case and come out in the message's order, so (subject FROM) yields
  // From first, followed by the empty line even when no field matched. A start past the end gives
  // an empty text. In <8.4> the eight octets "Content-" are passed over and "Type" is left. Part 1
  // ends in "--inner--" because the next line break belongs to the outer delimiter, and 2.1 is the
  // body of the message held in part 2.
  const Case cases[] = {
      {"BODY[]", "BODY[]", kNested},
      {"BODY.PEEK[]<0.4>", "BODY[]<0>", "From"},
      {"BODY[]<1000000.10>", "BODY[]<1000000>", ""},
      {"BODY[TEXT]<0.8>", "BODY[TEXT]<0>", "preamble"},
      {"BODY[HEADER.FIELDS (subject FROM)]", "BODY[HEADER.FIELDS (subject FROM)]",
       "From: \"Alice Example\" <alice@example.org>\r\n"
       "Subject: =?UTF-8?Q?Caf=C3=A9?= menu\r\n\r\n"},
      {"BODY[HEADER.FIELDS (\"X Odd\" Date)]", "BODY[HEADER.FIELDS (\"X Odd\" Date)]",
       "Date: Sat, 2 Jan 2027 10:00:00 +0000\r\n\r\n"},
      {"body[header.fields.not (To From Subject Date Message-ID Content-Type)]",
       "BODY[HEADER.FIELDS.NOT (To From Subject Date Message-ID Content-Type)]",
       "MIME-Version: 1.0\r\n\r\n"},
      {"BODY[HEADER.FIELDS (X-Missing)]", "BODY[HEADER.FIELDS (X-Missing)]", "\r\n"},
      {"BODY[1]", "BODY[1]",
       "--inner\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=C3=A9 au lait\r\n"
       "--inner\r\nContent-Type: text/html\r\n\r\n<p>Hi</p>\r\n--inner--"},
      {"BODY[1.1]", "BODY[1.1]", "Caf=C3=A9 au lait"},
      {"BODY[1.2]", "BODY[1.2]", "<p>Hi</p>"},
      {"BODY[1.2.MIME]", "BODY[1.2.MIME]", "Content-Type: text/html\r\n\r\n"},
      {"BODY[2]", "BODY[2]", "From: eve@example.org\r\nSubject: inner\r\n\r\nInner body"},
      {"BODY[2.HEADER]", "BODY[2.HEADER]", "From: eve@example.org\r\nSubject: inner\r\n\r\n"},
      {"BODY[2.HEADER.FIELDS (SUBJECT)]", "BODY[2.HEADER.FIELDS (SUBJECT)]",
       "Subject: inner\r\n\r\n"},
      {"BODY[2.TEXT]", "BODY[2.TEXT]", "Inner body"},
      {"BODY[2.1]", "BODY[2.1]", "Inner body"},
      {"BODY[2.MIME]", "BODY[2.MIME]", "Content-Type: message/rfc822\r\n\r\n"},
      {"BODY[3]", "BODY[3]", "AAEC"},
      {"BODY[3.MIME]<8.4>", "BODY[3.MIME]<8>", "Type"},
      // Parts that do not exist, and HEADER of a part that holds no message.
      {"BODY[4]", "BODY[4]", ""},
      {"BODY[1.3]", "BODY[1.3]", ""},
      {"BODY[2.2]", "BODY[2.2]", ""},
      {"BODY[3.1]", "BODY[3.1]", ""},
      {"BODY[1.HEADER]", "BODY[1.HEADER]", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<BodySection> section = ParseBodySection(c.item, &error);
    // This has to be an ASSERT, since the lines below dereference the section.
    ASSERT_TRUE(section) << c.item << ": " << error;
    EXPECT_EQ(section->ResponseName(), c.name) << c.item;
    EXPECT_EQ(SectionText(message, *section), c.text) << c.item;
    // A lower-case item with a peek would defeat this case-sensitive comparison; the one
    // lower-case row asks for none.
    EXPECT_EQ(section->peek, c.item.starts_with("BODY.PEEK")) << c.item;
  }
}

// A refusal is tested together with its message, because the reason is what tells a client's
// author which rule was broken.
TEST(MimeStructureTest, MalformedSectionsAreRefusedWithAReason) {
  struct Case {
    std::string item;
    std::string reason;
  };
  // A leading zero is refused like a zero, MIME needs a part number in front of it, and a single
  // extra blank, as in "TEXT " or between two field names, is an error. A partial needs both
  // numbers and a length above zero, with nothing after it.
  const Case cases[] = {
      {"BODY[0]", "part numbers start at 1"},
      {"BODY[01]", "part numbers start at 1"},
      {"BODY[1.]", "a dot must be followed"},
      {"BODY[1..2]", "a dot must be followed"},
      {"BODY[MIME]", "use HEADER"},
      {"BODY[HEADERS]", "use HEADER"},
      {"BODY[TEXT ]", "use HEADER"},
      {"BODY[HEADER.FIELDS]", "use HEADER"},
      {"BODY[HEADER.FIELDS ()]", "list of field names"},
      {"BODY[HEADER.FIELDS (A  B)]", "list of field names"},
      {"BODY[HEADER.FIELDS A]", "list of field names"},
      {"BODY[]<0>", "<start.length>"},
      {"BODY[]<0.0>", "length of at least 1"},
      {"BODY[]<a.1>", "<start.length>"},
      {"BODY[]<1.2>x", "<start.length>"},
      {"BODY.PEAK[]", "BODY.PEEK[section]"},
      {"BODY", "BODY.PEEK[section]"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseBodySection(c.item, &error)) << c.item;
    // The reason is only a piece of the expected message, so the wording around it may change
    // without touching the table.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.item << ": " << error;
  }
}

// Broken input still has to yield a structure: the parser falls back to a default type or an empty
// part instead of failing.
TEST(MimeStructureTest, SinglePartsAndBrokenStructures) {
  struct Case {
    std::string name;
    std::string text;
    std::string body;  // BODY, without extensions
  };
  // The counts follow from where a part ends. In the multipart without a closing delimiter, "one"
  // is 3 octets since a delimiter follows, while "two" keeps its line break and is 5. "--bb" and
  // "--b --" are no delimiters, so both lines are text: 6 + 8 = 14 octets. The digest's part has
  // no Content-Type and is taken as a message of 15 octets in 3 lines.
  const Case cases[] = {
      {"no MIME header: US-ASCII text", "Subject: x\r\n\r\nline 1\r\nline 2\r\n",
       "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 16 2)"},
      {"no empty line: all header, empty body", "Subject: x\r\nFrom: a@b\r\n",
       "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 0 0)"},
      {"empty message", "", "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 0 0)"},
      {"folded, commented and quoted content fields",
       "Content-Type: Text/HTML (a comment);\r\n\tcharset=\"iso-8859-1\" ; format = flowed\r\n"
       "Content-Transfer-Encoding: BASE64 \r\nContent-ID: <c1@x>\r\n"
       "Content-Description: a \"quoted\" text\r\n\r\nPGI+\r\n",
       "(\"TEXT\" \"HTML\" (\"CHARSET\" \"iso-8859-1\" \"FORMAT\" \"flowed\") \"<c1@x>\" "
       "\"a \\\"quoted\\\" text\" \"BASE64\" 6 1)"},
      {"a Content-Type without a subtype stays text/plain", "Content-Type: image\r\n\r\nx",
       "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 1 1)"},
      {"multipart without its closing delimiter ends with the message",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b\r\n"
       "Content-Type: image/png\r\n\r\ntwo\r\n",
       "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3 1)"
       "(\"IMAGE\" \"PNG\" NIL NIL NIL \"7BIT\" 5) \"MIXED\")"},
      {"a delimiter that only begins like the boundary is text",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n--bb\r\n--b --\r\n",
       "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 14 2) \"MIXED\")"},
      {"multipart without a boundary has one empty part",
       "Content-Type: multipart/mixed\r\n\r\nbody\r\n",
       "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 0 0) \"MIXED\")"},
      {"a digest's parts are messages",
       "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nSubject: s\r\n\r\nb\r\n"
       "--d--\r\n",
       "((\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 15 (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL "
       "NIL) (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 1 1) 3) "
       "\"DIGEST\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsedMessage(c.text).BodyStructure(false), c.body) << c.name;
  }
}

// The two lines that are no fields are left out of the list but still count towards the header's
// length, or the body would begin too early.
TEST(MimeStructureTest, LinesWithoutAColonAreNoFieldsButStayInTheHeader) {
  ParsedMessage message("Subject: a\r\nnot a field\r\n:no name\r\nTo: b@x\r\n\r\nbody: text\r\n");
  // The count is asserted first because the next line reads the second field.
  ASSERT_EQ(message.root().header.fields.size(), 2u);
  EXPECT_EQ(message.root().header.fields[1].name, "To");
  EXPECT_EQ(message.root().body_begin, 46u);
  std::string error;
  EXPECT_EQ(SectionText(message, *ParseBodySection("BODY[TEXT]", &error)), "body: text\r\n");
}

// Each header wraps the rest of the text in one more message, so the parser meets 200 levels; a
// limit on depth keeps such input from driving the nesting as far as it likes.
TEST(MimeStructureTest, DeepNestingIsCutOffAtTheLimit) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Content-Type: message/rfc822\r\n\r\n";
  text += "body\r\n";
  ParsedMessage message(text);
  std::string body = message.BodyStructure(true);
  // No header in the text names this type, so finding it shows that the part at the limit was
  // reported as opaque data and not opened.
  EXPECT_NE(body.find("\"APPLICATION\" \"OCTET-STREAM\""), std::string::npos);
  // The bound is 40000 characters, 200 for each header in the text.
  EXPECT_LT(body.size(), 200u * 200u);
}

TEST(EnvelopeTest, AddressListsInTheirEnvelopeForm) {
  struct Case {
    std::string value;
    std::string addresses;
  };
  // An entry holds name, route, mailbox and host. A comment does not become the name, encoded
  // words stay encoded, and a quoted local part keeps its quotes, escaped again for the answer.
  // "postmaster" gets an empty host and not NIL, because a NIL host marks the start or end of a
  // group. A list with no address in it is a plain NIL.
  const Case cases[] = {
      {"alice@example.org", "((NIL NIL \"alice\" \"example.org\"))"},
      {"Alice <alice@example.org>", "((\"Alice\" NIL \"alice\" \"example.org\"))"},
      {"John Q. Public <jqp@x.test>", "((\"John Q. Public\" NIL \"jqp\" \"x.test\"))"},
      {"\"Doe, Jane\" <jane@x.test>, bob@y.test",
       "((\"Doe, Jane\" NIL \"jane\" \"x.test\")(NIL NIL \"bob\" \"y.test\"))"},
      {"alice@example.org (Alice in a comment)", "((NIL NIL \"alice\" \"example.org\"))"},
      {"=?UTF-8?B?w4lsaXNl?= <e@x.test>", "((\"=?UTF-8?B?w4lsaXNl?=\" NIL \"e\" \"x.test\"))"},
      {"<@relay.test,@r2.test:joe@x.test>", "((NIL \"@relay.test,@r2.test\" \"joe\" \"x.test\"))"},
      {"\"odd local\"@x.test", "((NIL NIL \"\\\"odd local\\\"\" \"x.test\"))"},
      {"undisclosed-recipients:;", "((NIL NIL \"undisclosed-recipients\" NIL)(NIL NIL NIL NIL))"},
      {"Team: a@x.test, b@x.test;, c@y.test",
       "((NIL NIL \"Team\" NIL)(NIL NIL \"a\" \"x.test\")(NIL NIL \"b\" \"x.test\")"
       "(NIL NIL NIL NIL)(NIL NIL \"c\" \"y.test\"))"},
      {"postmaster", "((NIL NIL \"postmaster\" \"\"))"},
      {"user@[192.0.2.1]", "((NIL NIL \"user\" \"[192.0.2.1]\"))"},
      {"", "NIL"},
      {" , ,", "NIL"},
      {"Broken <no-end@x.test", "((\"Broken\" NIL \"no-end\" \"x.test\"))"},
      // Stray specials are passed over rather than stopping the list; what
      // follows one up to the next comma is lost.
      {"; a@x.test", "((NIL NIL \"a\" \"x.test\"))"},
      {"a@x.test;>b@y.test, c@z.test", "((NIL NIL \"a\" \"x.test\")(NIL NIL \"c\" \"z.test\"))"},
      {"G: a@x.test>;", "((NIL NIL \"G\" NIL)(NIL NIL \"a\" \"x.test\")(NIL NIL NIL NIL))"},
  };
  for (const Case& c : cases) EXPECT_EQ(EnvelopeAddresses(c.value), c.addresses) << c.value;
}

// Only Sender is missing here, so it alone takes the From address while Reply-To keeps its own.
TEST(EnvelopeTest, MissingFieldsAreNilAndSenderAndReplyToFallBackToFrom) {
  // The subject begins on a folded line and ends in a blank. Unfolding drops the line breaks and
  // the outer blanks but keeps the inner tab, and the empty Cc counts as missing.
  ParsedMessage message(
      "From: a@x.test\r\nReply-To: r@x.test\r\nSubject:\r\n  folded\r\n\tsubject \r\n"
      "In-Reply-To: <p@x>\r\nCc: \r\n\r\n");
  EXPECT_EQ(message.Envelope(),
            "(NIL \"folded\tsubject\" ((NIL NIL \"a\" \"x.test\")) ((NIL NIL \"a\" \"x.test\")) "
            "((NIL NIL \"r\" \"x.test\")) NIL NIL NIL \"<p@x>\" NIL)");
  // 8-bit and line-break-free text still goes as a literal.
  EXPECT_EQ(ParsedMessage("Subject: caf\xc3\xa9\r\n\r\n").Envelope(),
            "(NIL {5}\r\ncaf\xc3\xa9 NIL NIL NIL NIL NIL NIL NIL NIL)");
}

}  // namespace
}  // namespace haldwick::imap
