// The spool file of a fetch: private whatever was there before, byte for
// byte, read back whole or in part, gone when done; and the receive loop's
// size limit and endings against a scripted peer.
#include "retrieval/response_spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/user_paths.h"
#include "retrieval/feed_reader.h"
#include "support/temp_dir.h"

namespace haldwick {
namespace {

using namespace std::string_literals;
using testing::TempDir;

// Hands out `blocks` one per receive, then the peer's close (or a failure).
ResponseRead Peer(std::vector<std::string> blocks, bool fail_at_end = false) {
  // Captured values are const inside the lambda, so the position sits behind a pointer; copies of
  // the reader then share it too.
  auto next = std::make_shared<std::size_t>(0);
  return [blocks, next, fail_at_end](char* buffer, std::size_t size) -> long {
    if (*next == blocks.size()) return fail_at_end ? -1 : 0;
    const std::string& block = blocks[(*next)++];
    // The copy stops at the buffer's end while the return value is the block's full length, so the
    // two agree only for a block that fits.
    EXPECT_LE(block.size(), size);
    block.copy(buffer, size);
    return static_cast<long>(block.size());
  };
}

std::string ReadAll(const ResponseSpool& spool) {
  ResponseRead read = spool.Reader();
  std::string all;
  // Seven bytes is less than the responses read here, so the reader has to keep its place between
  // calls. A return of 0 or -1 ends the loop.
  char buffer[7];
  for (long n; (n = read(buffer, sizeof(buffer))) > 0;) all.append(buffer, n);
  return all;
}

TEST(ResponseSpoolTest, ReplacesALeftoverWithAPrivateFileAndRemovesItAtTheEnd) {
  TempDir dir;
  const std::string path = dir.Join("RESPONSE.SPOOL");
  dir.Write("RESPONSE.SPOOL", "left by a crash, longer than the new response");
  ASSERT_TRUE(SetFileMode(path, 0644));
  // Under this mask an ordinary new file could be readable by all, so the 0600 below has to come
  // from Create. The mask belongs to the whole process and is put back after the block.
  const mode_t old_mask = ::umask(022);
  {
    // The inner block ends the spool's life before the last check, because its destruction is what
    // removes the file.
    ResponseSpool spool;
    ASSERT_TRUE(spool.Create(path));
    EXPECT_EQ(FileMode(path), 0600);
    ASSERT_TRUE(spool.Append("HTTP/1.0 200 OK\r\n"));
    // The s suffix keeps both NULs, giving 17 + 4 = 21 bytes in total.
    ASSERT_TRUE(spool.Append("\0\r\n\0"s));
    ASSERT_TRUE(spool.Finish());
    EXPECT_EQ(spool.size(), 21u);
    // The leftover was 45 bytes long, so any tail not cut off would show here.
    EXPECT_EQ(dir.Read("RESPONSE.SPOOL"), "HTTP/1.0 200 OK\r\n\0\r\n\0"s);
    EXPECT_EQ(ReadAll(spool), "HTTP/1.0 200 OK\r\n\0\r\n\0"s);
    std::string head;
    ASSERT_TRUE(spool.ReadHead(12, &head));
    EXPECT_EQ(head, "HTTP/1.0 200");
    // Asking for more than there is succeeds with what exists, and the 12 bytes from the call
    // before are replaced, not added to.
    ASSERT_TRUE(spool.ReadHead(1000, &head));
    EXPECT_EQ(head.size(), 21u);
  }
  ::umask(old_mask);
  EXPECT_FALSE(dir.Exists("RESPONSE.SPOOL"));
}

TEST(ResponseSpoolTest, ReceiveEndsAtClosePastTheLimitOrOnFailure) {
  const std::string block(2048, 'r');
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    bool fail_at_end;
    std::uint64_t max_bytes;
    ReceiveEnd end;
    std::uint64_t spooled;
  };
  // A block that would cross the limit is dropped whole: with 2047 allowed, a first block of 2048
  // leaves nothing spooled. Reaching the limit exactly is still a normal close, and bytes received
  // before a failure stay.
  const Case cases[] = {
      {"closed without a byte", {}, false, 10, ReceiveEnd::kClosed, 0},
      {"exactly the limit", {block, block}, false, 4096, ReceiveEnd::kClosed, 4096},
      {"one byte past the limit", {block, block, "x"}, false, 4096, ReceiveEnd::kTooLarge, 4096},
      {"a first block past the limit", {block}, false, 2047, ReceiveEnd::kTooLarge, 0},
      {"failed receive", {block}, true, 1 << 20, ReceiveEnd::kFailed, 2048},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ResponseSpool spool;
    ASSERT_TRUE(spool.Create(dir.Join("RESPONSE.SPOOL"))) << c.name;
    EXPECT_EQ(ReceiveToSpool(Peer(c.blocks, c.fail_at_end), c.max_bytes, spool), c.end) << c.name;
    EXPECT_EQ(spool.size(), c.spooled) << c.name;
  }
  // Many blocks, written in larger pieces: every byte, in order.
  TempDir dir;
  ResponseSpool spool;
  ASSERT_TRUE(spool.Create(dir.Join("RESPONSE.SPOOL")));
  std::vector<std::string> blocks;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    // Sizes run from 1 to 1981 bytes, 99100 in all. None may be empty, because a receive of 0
    // means the peer closed.
    blocks.push_back(std::string(1 + i * 20, static_cast<char>(i)));
    expected += blocks.back();
  }
  ASSERT_EQ(ReceiveToSpool(Peer(blocks), 1 << 20, spool), ReceiveEnd::kClosed);
  EXPECT_TRUE(ReadAll(spool) == expected);
}

TEST(ResponseSpoolTest, SpoolThatCannotBeCreatedOrReadFailsCleanly) {
  TempDir dir;
  ResponseSpool spool;
  EXPECT_FALSE(spool.Create(dir.Join("no-such-folder/RESPONSE.SPOOL")));
  EXPECT_FALSE(spool.Append("x"));
  // An unusable spool reports -1; a 0 would look like an empty response.
  EXPECT_EQ(spool.Reader()(nullptr, 0), -1);
}

}  // namespace
}  // namespace haldwick
