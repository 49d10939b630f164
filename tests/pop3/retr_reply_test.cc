#include "pop3/retr_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/error.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using namespace std::string_literals;

// The reply as SendRetrReply hands it on, and the size of each send.
std::string RetrReply(const MMail& mail, std::vector<std::size_t>* sends = nullptr) {
  std::string reply;
  SendRetrReply(mail, [&](std::string_view piece) {
    reply.append(piece);
    if (sends != nullptr) sends->push_back(piece.size());
  });
  return reply;
}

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

TEST(RetrReplyTest, TransmissionFormFindsAFaultAtAnyPlaceOfALongText) {
  // The bulk is checked in blocks of 32 bytes where the processor has them,
  // then 16, then byte by byte: a fault must be found wherever it falls, at
  // a block's first or last byte or in the bytes after the last block. 112
  // bytes end in a byte-by-byte tail of 15; 126 bytes take one 16-byte
  // block after the 32-byte ones.
  for (int lines : {8, 9}) {
    std::string text;
    for (int line = 0; line < lines; ++line) text += "line of text\r\n";
    ASSERT_TRUE(IsTransmissionForm(text));
    for (std::size_t at = 0; at + 2 < text.size(); ++at) {
      if (text[at] == '\r' || text[at] == '\n') continue;
      for (const char* fault : {"\n", "\r", "\0"}) {
        std::string bad = text;
        bad[at] = *fault;
        EXPECT_FALSE(IsTransmissionForm(bad))
            << "byte " << int{*fault} << " at " << at << " of " << text.size();
      }
      // A CR LF pair in place of two ordinary bytes keeps the form.
      if (text[at + 1] != '\r' && text[at + 1] != '\n') {
        std::string good = text;
        good.replace(at, 2, "\r\n");
        EXPECT_TRUE(IsTransmissionForm(good)) << "CR LF at " << at << " of " << text.size();
      }
    }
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
      std::string(100000, 'x') + "\r\nlone LF\n.\r\n",
      // Checked in pieces of 256 KiB: a line end or a fault where one piece
      // meets the next.
      std::string(256 * 1024 - 1, 'x') + "\r\n.\r\n",
      std::string(256 * 1024 - 1, 'x') + "\n.\r\n",
      std::string(256 * 1024, 'x') + "\n.\r\n",
      std::string(512 * 1024 - 1, 'x') + "\r\r\n.\r\n",
      std::string(512 * 1024 + 7, 'x') + "\0\r\n.\r\n"s,
      // Exactly one and two pieces long, and a single byte: the last read
      // asks for one byte past the length.
      std::string(256 * 1024 - 2, 'x') + "\r\n",
      std::string(512 * 1024 - 5, 'x') + "\r\n.\r\n",
      "x",
      // Sent in pieces of 1 MiB: the same where a piece meets the next, a
      // piece of the file that needs converting between two that do not,
      // and a file that is exactly one or two pieces long.
      std::string(1024 * 1024 - 1, 'x') + "\r\n.\r\n",
      std::string(1024 * 1024 - 1, 'x') + "\n.\r\n",
      std::string(1024 * 1024, 'x') + "\n.\r\n",
      std::string(1024 * 1024 - 1, 'x') + "\r\r\n.\r\n",
      std::string(1024 * 1024, 'x') + "\r",
      std::string(1024 * 1024 - 2, 'x') + "\r\n",
      std::string(2 * 1024 * 1024 - 2, 'x') + "\r\n",
      std::string(1024 * 1024 - 2, 'x') + "\r\n" + "no line end",
      std::string(1500 * 1024, 'x') + "\r\nlone\rCR\r\n" + std::string(1024 * 1024, 'y') +
          "\r\n.\r\n",
      std::string(2 * 1024 * 1024 + 7, 'x') + "\0\r\n.\r\n"s + std::string(1024 * 1024, 'z'),
      "\nfirst LF\r\n.\r\n",
      "\r\n\n\r\r\n\r",
  };
  for (const std::string& file : files) {
    dir.Write("m", file);
    // Measured first or not: the size only sizes the buffer.
    for (bool measured : {false, true}) {
      MMail mail("m", "id", dir.path());
      if (measured) mail.Size = 1;
      std::vector<std::size_t> sends;
      EXPECT_EQ(RetrReply(mail, &sends), "+OK\r\n" + mail.GetMessage())
          << "file \"" << file.substr(0, 40) << "\" measured " << measured;
      for (std::size_t size : sends) {
        // A piece, the status line with it, and a converted piece at most
        // twice as long.
        EXPECT_LE(size, 2 * 1024 * 1024 + 5) << "file of " << file.size() << " bytes";
      }
    }
  }
}

// TOP's reply as the stored text's lines give it: the header through the
// first empty line (or every line when there is none), then up to `n` body
// lines, never the end line ".", then one terminator.
std::string TopByLines(const std::string& stored, int n) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < stored.size();) {
    const std::size_t end = stored.find("\r\n", at);
    lines.push_back(stored.substr(at, end - at));
    at = end + 2;
  }
  if (!lines.empty() && lines.back() == ".") lines.pop_back();
  std::size_t header = 0;
  while (header < lines.size() && !lines[header].empty()) ++header;
  header = std::min(header + 1, lines.size());
  std::string reply = "+OK\r\n";
  for (std::size_t i = 0; i < lines.size() && i < header + static_cast<std::size_t>(n); ++i) {
    reply += lines[i] + "\r\n";
  }
  return reply + ".\r\n";
}

TEST(RetrReplyTest, TopIsTheHeaderAndAskedLinesOfWhatGetMessageGives) {
  testing::TempDir dir;
  const std::string line(70, 'b');  // 72 bytes with CR LF
  auto body = [&](std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += line + "\r\n";
    return text;
  };
  const std::string header = "Subject: a\r\nFrom: b\r\n\r\n";
  const std::string long_header = "X-Long: " + std::string(5000, 'h') + "\r\n\r\n";
  const std::string files[] = {
      "",
      ".\r\n",
      "\r\n",
      "\r\n.\r\n",
      "Subject: a\r\n.\r\n",
      header + ".\r\n",
      header + "one\r\n..two\r\n\r\nfour\r\n.\r\n",
      // Bodies and headers that run past the first reads.
      header + body(20000) + ".\r\n",
      long_header + body(3000) + ".\r\n",
      "X: " + std::string(4096 - 7, 'h') + "\r\n\r\n" + body(300) + ".\r\n",
      "X: " + std::string(4096 - 8, 'h') + "\r\n\r\n" + body(300) + ".\r\n",
      body(9000) + ".\r\n",  // no empty line: all header
      header + body(4000) + "\r\n.\r\n",
      // Not in transmission form past the first read, or in it.
      header + body(6000) + "lone LF\nlone CR\rend\r\n.\r\n",
      header + body(6000) + "a NUL\0hides the rest\r\n.\r\n"s,
      "\0"s + header,
      // The same, before TOP's cut in a long file.
      "Subject: a\nFrom: b\r\n\r\n" + body(20000) + ".\r\n",
      header + "one\rtwo\r\n" + body(20000) + ".\r\n",
      "Subject: a\0\r\n\r\n"s + body(20000) + ".\r\n",
      "Subject: a\n\nbody\n.\n",
      long_header + "no end line",
  };
  for (const std::string& file : files) {
    dir.Write("m", file);
    MMail mail("m", "id", dir.path());
    const std::string stored = mail.GetMessage();
    for (int n : {0, 1, 2, 3, 50, 200, 1000}) {
      EXPECT_EQ(TopReply(mail, n), TopByLines(stored, n))
          << "file of " << file.size() << " bytes \"" << file.substr(0, 30) << "\" n " << n;
    }
  }
}

TEST(RetrReplyTest, MissingFileIsGetMessageError) {
  testing::TempDir dir;
  MMail mail("gone", "id", dir.path());
  for (bool top : {false, true}) {
    try {
      if (top) {
        TopReply(mail, 0);
      } else {
        RetrReply(mail);
      }
      ADD_FAILURE() << "no failure, top " << top;
    } catch (const MError& e) {
      EXPECT_STREQ(e.what(), "Get Message Error.") << "top " << top;
    }
  }
}

// A record measured earlier in the session is opened without asking the
// system again; what has taken the file's place since must still fail the
// command rather than go out as an empty or endless message.
TEST(RetrReplyTest, MeasuredRecordWhoseFileWasReplacedIsGetMessageError) {
  testing::TempDir dir;
  std::filesystem::create_directory(std::filesystem::path(dir.path()) / "dir");
  std::vector<std::string> names = {"dir", "gone"};
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  names.push_back("fifo");
#endif
  for (const std::string& name : names) {
    MMail mail(name, "id", dir.path());
    mail.Size = 40;
    try {
      RetrReply(mail);
      ADD_FAILURE() << "no failure for " << name;
    } catch (const MError& e) {
      EXPECT_STREQ(e.what(), "Get Message Error.") << name;
    }
  }
}

}  // namespace
}  // namespace haldwick
