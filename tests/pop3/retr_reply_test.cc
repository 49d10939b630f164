#include "pop3/retr_reply.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using namespace std::string_literals;

TEST(RetrReplyTest, TransmissionFormIsCrLfLinesWithoutNul) {
  struct Case {
    std::string text;
    bool in_form;
  };
  const Case cases[] = {
      {"", true},          {".\r\n", true},     {"\r\n", true},        {"a\r\n\r\n.\r\n", true},
      {"\r\r\n", false},   {"a\n", false},      {"\n", false},         {"a\r\nb\n.\r\n", false},
      {"a\rb\r\n", false}, {"a\r\n.", false},   {"a\r\n\r", false},    {"a\0b\r\n"s, false},
      {"\0\r\n"s, false},  {"a\r\n\0"s, false}, {"\r\n\n\r\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTransmissionForm(c.text), c.in_form) << "text \"" << c.text << "\"";
  }
}

TEST(RetrReplyTest, SameBytesAsGetMessageForEveryKindOfFile) {
  testing::TempDir dir;
  const std::string files[] = {
      "",
      ".\r\n",
      "\r\n",
      "Subject: a\r\n\r\nbody\r\n..dot\r\n.\r\n",
      "Subject: a\n\nbody\n.\n",
      "a\rb\rc",
      "a\r\n\0hidden\r\n.\r\n"s,
      "no line end at all",
      std::string(100000, 'x') + "\r\n.\r\n",
  };
  for (const std::string& file : files) {
    dir.Write("m", file);
    // Measured first or not: the size only sizes the buffer.
    for (bool measured : {false, true}) {
      MMail mail("m", "id", dir.path());
      if (measured) mail.Size = 1;
      EXPECT_EQ(RetrReply(mail), "+OK\r\n" + mail.GetMessage())
          << "file \"" << file.substr(0, 40) << "\" measured " << measured;
    }
  }
}

TEST(RetrReplyTest, MissingFileIsGetMessageError) {
  testing::TempDir dir;
  MMail mail("gone", "id", dir.path());
  try {
    RetrReply(mail);
    ADD_FAILURE() << "no failure";
  } catch (const MError& e) {
    EXPECT_STREQ(e.what(), "Get Message Error.");
  }
}

}  // namespace
}  // namespace haldwick
