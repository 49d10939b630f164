// pop3_bench: throughput of MPOP3Session over loopback, against a floor.
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench --target pop3_bench
//   build/bench/pop3_bench [--quick] [--dir DIR] [--rounds N] [--seed N] [--keep]
//
// It generates the corpora of pop3_corpus.h in a temporary directory (or
// reuses the one in DIR, generating it there if DIR has none), starts a
// bench server on 127.0.0.1 that runs one MPOP3Session per connection on its
// own thread, and logs in with a client that times STAT, LIST, UIDL, RETR of
// every message and TOP n 0 of every message, checking every byte count.
// Beside it runs the floor: a plain server that answers each request line
// with "+OK" and the named file read from disk, with no POP3 logic; the
// RETR loop runs against both, in alternating rounds, and the best round of
// each counts.
//
// Goals, each printed PASS or FAIL (the exit status is 0 either way; it is 1
// only when the run itself broke: a wrong byte count, a failed session):
//   - RETR of every mixed message at 0.95 of the floor's speed or better;
//   - STAT then LIST over the small corpus (100,000 messages) within 0.3 s
//     together, on a warm cache;
//   - the process's peak memory growth during RETR of the mixed corpus at
//     most 4 times the largest message, both as heap bytes in use (counted
//     by this program's operator new) and as VmHWM (reset through
//     clear_refs).
// MB is 10^6 bytes throughout. Figures from a build without optimisation
// mean nothing; the program says so when it is one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/file.h"
#include "platform/listen_socket.h"
#include "platform/tcp.h"
#include "pop3/pop3_session.h"
#include "pop3_corpus.h"
#include "product/application_title.h"
#include "support/test_sockets.h"

// Heap bytes in use, counted through the global operator new and delete, for
// an exact peak of what the server holds during RETR. VmHWM alone is too
// coarse for that: the kernel sums its RSS counters per CPU only now and
// then, which can miss several MB.
namespace {

std::atomic<std::int64_t> heap_live{0};
std::atomic<std::int64_t> heap_peak{0};
// Keeps the caller's block aligned as malloc's own is.
constexpr std::size_t kHeapHeader = alignof(std::max_align_t);

void* CountedAlloc(std::size_t size) noexcept {
  void* block = std::malloc(size + kHeapHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  const std::int64_t live =
      heap_live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
      static_cast<std::int64_t>(size);
  std::int64_t peak = heap_peak.load(std::memory_order_relaxed);
  while (live > peak && !heap_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(block) + kHeapHeader;
}

void CountedFree(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeapHeader;
  heap_live.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)),
                      std::memory_order_relaxed);
  std::free(block);
}

void* CountedNew(std::size_t size) {
  void* p = CountedAlloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return CountedNew(size); }
void* operator new[](std::size_t size) { return CountedNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAlloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAlloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }

namespace haldwick::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-password";

// A reply that takes longer than this means a stuck server, not a slow one.
constexpr std::chrono::milliseconds kReplyTimeout = std::chrono::seconds(60);
// Large enough that a big message arrives in few receives.
constexpr std::size_t kReceiveChunk = 256 * 1024;
// A status line longer than this is a broken reply.
constexpr std::size_t kMaxStatusLine = 512;
// Several rounds smooth out a noisy machine; the best of each side counts.
constexpr int kDefaultRounds = 3;

// The goals.
constexpr double kRetrFloorSpeedGoal = 0.95;
constexpr double kStatListSecondsGoal = 0.3;
// A session holds a message twice during RETR (its text and the reply built
// from it); twice that leaves room for the allocator.
constexpr double kPeakMemoryMultipleGoal = 4.0;

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// What the corpus must look like through POP3, read from the files before
// any timing (which also warms the page cache).

struct MessageFacts {
  std::int64_t length = 0;   // file length: LIST size + 3
  std::int64_t header = -1;  // header bytes, empty line included; -1: none
};

struct Mailbox {
  std::string dir;
  std::vector<std::string> names;
  std::vector<std::string> uidls;
  std::vector<MessageFacts> facts;
  std::uint64_t bytes = 0;
  std::uint64_t largest = 0;
  std::uint64_t body_lines = 0;
  std::uint64_t dot_lines = 0;
  std::uint64_t total_size() const { return bytes - 3 * facts.size(); }
};

Mailbox ReadMailbox(const std::string& dir) {
  Mailbox box;
  box.dir = dir;
  MStringList names;
  MStringList uidls;
  if (names.LoadFromFile(JoinPath(dir, kFileNameListName)) != ReadStatus::kOk ||
      uidls.LoadFromFile(JoinPath(dir, kUidlListName)) != ReadStatus::kOk) {
    throw Failure("cannot read the lists of " + dir);
  }
  if (names.Strings.size() != uidls.Strings.size()) {
    throw Failure("the lists of " + dir + " differ in length");
  }
  box.names = std::move(names.Strings);
  box.uidls = std::move(uidls.Strings);
  box.facts.reserve(box.names.size());
  std::string text;
  for (const std::string& name : box.names) {
    if (ReadWholeFile(JoinPath(dir, name), &text) != ReadStatus::kOk) {
      throw Failure("cannot read message file " + JoinPath(dir, name));
    }
    const std::string_view t = text;
    std::size_t content_end;
    if (t == ".\r\n") {
      content_end = 0;
    } else if (t.ends_with("\r\n.\r\n")) {
      content_end = t.size() - 3;
    } else {
      throw Failure("message file " + JoinPath(dir, name) + " does not end in CR LF \".\" CR LF");
    }
    MessageFacts facts;
    facts.length = static_cast<std::int64_t>(t.size());
    if (t.starts_with("\r\n")) {
      facts.header = 2;
    } else if (std::size_t gap = t.find("\r\n\r\n");
               gap != std::string_view::npos && gap + 4 <= content_end) {
      facts.header = static_cast<std::int64_t>(gap + 4);
    }
    if (facts.header >= 0) {
      for (std::size_t at = static_cast<std::size_t>(facts.header); at < content_end;) {
        ++box.body_lines;
        if (t[at] == '.') ++box.dot_lines;
        at = t.find("\r\n", at) + 2;
      }
    }
    box.bytes += t.size();
    box.largest = std::max<std::uint64_t>(box.largest, t.size());
    box.facts.push_back(facts);
  }
  return box;
}

// ---------------------------------------------------------------------------
// The client: one command, then its whole reply, as RFC 1939 clients do
// without pipelining.

std::string Shown(std::string_view bytes) {
  std::string out;
  for (char c : bytes.substr(0, 80)) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

class Client {
 public:
  explicit Client(std::uint16_t port) : buffer_(kReceiveChunk) {
    const int fd = ConnectTcp("127.0.0.1", port);
    if (fd < 0) throw Failure("cannot connect to 127.0.0.1:" + std::to_string(port));
    connection_ = std::make_unique<TcpConnection>(fd);
  }

  void Send(std::string_view command) {
    std::string line(command);
    line.append("\r\n");
    if (!connection_->SendAll(line)) throw Failure("cannot send " + std::string(command));
  }

  // One reply line, its CR LF removed.
  std::string Line() {
    std::string line;
    for (;;) {
      line.append(buffer_.data(), Receive());
      const std::size_t end = line.find("\r\n");
      if (end != std::string::npos) {
        if (end + 2 != line.size()) throw Failure("bytes after the reply line " + Shown(line));
        line.resize(end);
        return line;
      }
      if (line.size() > kMaxStatusLine) throw Failure("reply line too long: " + Shown(line));
    }
  }

  std::string Command(std::string_view command, std::string_view want_prefix = "+OK") {
    Send(command);
    std::string line = Line();
    if (!line.starts_with(want_prefix)) {
      throw Failure(std::string(command) + " was answered " + Shown(line));
    }
    return line;
  }

  // A multi-line reply up to and including its terminator line; returns its
  // length in bytes, status line included, and appends the bytes to `keep`
  // when given. A status line other than "+OK..." is a failure.
  std::size_t MultiLine(std::string* keep) {
    std::string status;
    bool status_done = false;
    char tail[4];
    std::size_t tail_size = 0;
    std::size_t total = 0;
    for (;;) {
      const std::string_view chunk(buffer_.data(), Receive());
      if (!status_done) {
        status.append(chunk.substr(0, kMaxStatusLine));
        if (std::size_t eol = status.find("\r\n"); eol != std::string::npos) {
          status.resize(eol);
          status_done = true;
          if (!status.starts_with("+OK")) throw Failure("server answered " + Shown(status));
        } else if (status.size() >= kMaxStatusLine) {
          throw Failure("status line too long: " + Shown(status));
        }
      }
      const std::size_t end = FindTerminator(tail, tail_size, chunk);
      const std::size_t take = end == std::string_view::npos ? chunk.size() : end;
      if (keep != nullptr) keep->append(chunk.substr(0, take));
      total += take;
      if (end != std::string_view::npos) {
        if (end != chunk.size()) {
          throw Failure("bytes after the terminator line: " + Shown(chunk.substr(end)));
        }
        return total;
      }
      // The last four bytes so far, for a terminator split over receives.
      if (chunk.size() >= 4) {
        std::copy(chunk.end() - 4, chunk.end(), tail);
        tail_size = 4;
      } else {
        std::string joint(tail, tail_size);
        joint.append(chunk);
        tail_size = std::min<std::size_t>(4, joint.size());
        std::copy(joint.end() - static_cast<std::ptrdiff_t>(tail_size), joint.end(), tail);
      }
    }
  }

  std::uint64_t received() const { return received_; }

 private:
  static constexpr std::string_view kTerminator = "\r\n.\r\n";

  // Where the first terminator ends in `chunk`, looking also at the reply's
  // last bytes before it; npos when it has not come yet.
  static std::size_t FindTerminator(const char* tail, std::size_t tail_size,
                                    std::string_view chunk) {
    if (tail_size > 0) {
      char joint[8];
      const std::size_t head = std::min<std::size_t>(4, chunk.size());
      std::copy(tail, tail + tail_size, joint);
      std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(head),
                joint + tail_size);
      const std::size_t at = std::string_view(joint, tail_size + head).find(kTerminator);
      if (at != std::string_view::npos) return at + kTerminator.size() - tail_size;
    }
    const std::size_t at = chunk.find(kTerminator);
    return at == std::string_view::npos ? at : at + kTerminator.size();
  }

  std::size_t Receive() {
    const long got = connection_->Receive(buffer_.data(), buffer_.size(), kReplyTimeout);
    if (got == Connection::kTimedOut) throw Failure("no reply within the time limit");
    if (got <= 0) throw Failure("the server closed the connection");
    received_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

  std::unique_ptr<TcpConnection> connection_;
  std::vector<char> buffer_;
  std::uint64_t received_ = 0;
};

// ---------------------------------------------------------------------------
// The servers.

// What the server threads report; read by the client's thread between phases.
class ServerLog {
 public:
  void Add(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(text));
  }
  std::string Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& e : entries_) all += (all.empty() ? "" : "; ") + e;
    entries_.clear();
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Listens on 127.0.0.1 (a free port) and runs `handler` for every accepted
// connection on a thread of its own. Stop (also the destructor) ends the
// accept loop, cuts every live connection and joins every thread.
class LoopbackServer {
 public:
  using Handler = std::function<void(TcpConnection&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ListenTcp("127.0.0.1", 0, kBacklog, &port_);
    if (listen_fd_ < 0) throw Failure("cannot listen on 127.0.0.1");
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~LoopbackServer() { Stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }

  void Stop() {
    if (!acceptor_.joinable()) return;
    ShutdownSocket(listen_fd_);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (TcpConnection* c : live_) c->Shutdown();
    }
    for (std::thread& t : sessions_) t.join();  // only the acceptor added to it
    CloseFd(listen_fd_);
  }

 private:
  static constexpr int kBacklog = 8;

  void AcceptLoop() {
    for (;;) {
      const int fd = AcceptTcp(listen_fd_);
      if (fd < 0) return;
      sessions_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    TcpConnection connection(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      live_.insert(&connection);
    }
    handler_(connection);
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(&connection);
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  std::mutex mutex_;
  std::set<TcpConnection*> live_;  // guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
};

// What the POP3 server thread does with a connection, without the access
// check, the mailbox guard and the logging.
void ServeSession(TcpConnection& connection, const std::string& dir, ServerLog& log) {
  try {
    MPOP3Session session;
    session.InitializeMailbox(connection, kUser, kPassword, dir);
    session.Authorization();
    session.Transaction();
    session.Update();
    // The reply to QUIT; a failed send is ignored, as the server thread does.
    connection.SendAll(std::string("+OK ") + kApplicationTitle + " signing off.\r\n");
  } catch (const std::exception& e) {
    log.Add(std::string("session: ") + e.what());
  }
}

// The floor: no POP3 at all. Each request line gets "+OK" and the bytes of
// the file it names ("RETR n"), read from disk each time into one buffer
// and sent with one send; any other line gets "+OK".
void ServeFloor(TcpConnection& connection, const std::vector<std::string>& paths, ServerLog& log) {
  if (!connection.SendAll("+OK floor\r\n")) return;
  constexpr std::string_view kOk = "+OK\r\n";
  std::string line;
  char buffer[1024];
  for (;;) {
    line.clear();
    while (line.find("\r\n") == std::string::npos) {
      const long got = connection.Receive(buffer, sizeof(buffer), std::chrono::milliseconds(-1));
      if (got <= 0) return;
      line.append(buffer, static_cast<std::size_t>(got));
    }
    if (!line.starts_with("RETR ")) {
      if (!connection.SendAll(kOk) || line.starts_with("QUIT")) return;
      continue;
    }
    const std::size_t number = std::strtoul(line.c_str() + 5, nullptr, 10);
    std::FILE* file = number >= 1 && number <= paths.size()
                          ? std::fopen(paths[number - 1].c_str(), "rb")
                          : nullptr;
    if (file == nullptr) {
      log.Add("floor: cannot open message " + std::to_string(number));
      return;
    }
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    const std::size_t size = kOk.size() + static_cast<std::size_t>(std::max(0L, length));
    std::unique_ptr<char[]> reply(new char[size]);
    std::copy(kOk.begin(), kOk.end(), reply.get());
    const std::size_t read = std::fread(reply.get() + kOk.size(), 1, size - kOk.size(), file);
    std::fclose(file);
    if (read != size - kOk.size()) {
      log.Add("floor: short read of message " + std::to_string(number));
      return;
    }
    if (!connection.SendAll(std::string_view(reply.get(), size))) return;
  }
}

// ---------------------------------------------------------------------------
// The client loops.

struct Phase {
  double seconds = 0;
  std::size_t messages = 0;
  std::uint64_t bytes = 0;  // reply bytes received
};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class Timed {
 public:
  Timed(Client& client, std::size_t messages)
      : client_(client), messages_(messages), bytes_(client.received()), start_(Clock::now()) {}
  Phase Done() const { return Phase{SecondsSince(start_), messages_, client_.received() - bytes_}; }

 private:
  Client& client_;
  std::size_t messages_;
  std::uint64_t bytes_;
  Clock::time_point start_;
};

void Login(Client& client) {
  const std::string greeting = client.Line();
  if (!greeting.starts_with("+OK")) throw Failure("greeting " + Shown(greeting));
  client.Command(std::string("USER ") + kUser);
  client.Command(std::string("PASS ") + kPassword);
}

void Quit(Client& client, std::string_view sign_off) {
  const std::string line = client.Command("QUIT");
  if (line != sign_off) throw Failure("QUIT was answered " + Shown(line));
}

Phase Stat(Client& client, const Mailbox& box) {
  Timed timed(client, box.facts.size());
  const std::string line = client.Command("STAT");
  const std::string want =
      "+OK " + std::to_string(box.facts.size()) + " " + std::to_string(box.total_size());
  if (line != want) throw Failure("STAT gave " + Shown(line) + ", not " + want);
  return timed.Done();
}

// Checks every line of a LIST or UIDL reply against `want(i)` for message
// i + 1, and that there is one line per message.
template <typename Want>
void CheckListing(const char* command, const std::string& reply, std::size_t count, Want want) {
  std::size_t at = reply.find("\r\n") + 2;  // past the status line
  std::string expected;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = reply.find("\r\n", at);
    expected = std::to_string(i + 1) + " " + want(i);
    if (end == std::string::npos || reply.compare(at, end - at, expected) != 0) {
      throw Failure(std::string(command) + " line " + std::to_string(i + 1) + " is " +
                    Shown(std::string_view(reply).substr(at, 40)) + ", not " + expected);
    }
    at = end + 2;
  }
  if (reply.compare(at, std::string::npos, ".\r\n") != 0) {
    throw Failure(std::string(command) + " has more lines than the " + std::to_string(count) +
                  " messages");
  }
}

// The check runs after the reply is in, outside the timed span.
Phase List(Client& client, const Mailbox& box) {
  Timed timed(client, box.facts.size());
  std::string reply;
  client.Send("LIST");
  client.MultiLine(&reply);
  const Phase phase = timed.Done();
  CheckListing("LIST", reply, box.facts.size(),
               [&](std::size_t i) { return std::to_string(box.facts[i].length - 3); });
  return phase;
}

Phase Uidl(Client& client, const Mailbox& box) {
  Timed timed(client, box.facts.size());
  std::string reply;
  client.Send("UIDL");
  client.MultiLine(&reply);
  const Phase phase = timed.Done();
  CheckListing("UIDL", reply, box.facts.size(), [&](std::size_t i) { return box.uidls[i]; });
  return phase;
}

// The same loop runs against the session and the floor. The expected size
// is LIST's (checked against the file before), plus the end line and the
// "+OK" line.
Phase RetrEvery(Client& client, const Mailbox& box) {
  Timed timed(client, box.facts.size());
  for (std::size_t i = 0; i < box.facts.size(); ++i) {
    client.Send("RETR " + std::to_string(i + 1));
    const std::size_t got = client.MultiLine(nullptr);
    const std::size_t want = static_cast<std::size_t>(box.facts[i].length - 3) + 3 + 5;
    if (got != want) {
      throw Failure("RETR " + std::to_string(i + 1) + " sent " + std::to_string(got) +
                    " bytes, not " + std::to_string(want));
    }
  }
  return timed.Done();
}

// TOP n 0: the status line, the header with its empty line, the terminator.
Phase TopEvery(Client& client, const Mailbox& box) {
  Timed timed(client, box.facts.size());
  for (std::size_t i = 0; i < box.facts.size(); ++i) {
    client.Send("TOP " + std::to_string(i + 1) + " 0");
    const std::size_t got = client.MultiLine(nullptr);
    const std::int64_t header = box.facts[i].header;
    if (header >= 0 && got != static_cast<std::size_t>(header) + 5 + 3) {
      throw Failure("TOP " + std::to_string(i + 1) + " 0 sent " + std::to_string(got) +
                    " bytes, not " + std::to_string(header + 5 + 3));
    }
  }
  return timed.Done();
}

// A few whole messages compared byte for byte, beyond the counts: the first,
// the largest, and the first three whose bodies hold a stuffed line.
void CheckContents(Client& client, const Mailbox& box) {
  if (box.facts.empty()) return;
  std::vector<std::size_t> picks = {0};
  std::size_t largest = 0;
  for (std::size_t i = 0; i < box.facts.size(); ++i) {
    if (box.facts[i].length > box.facts[largest].length) largest = i;
  }
  picks.push_back(largest);
  std::string file;
  std::size_t stuffed = 0;
  for (std::size_t i = 0; i < box.facts.size() && stuffed < 3; ++i) {
    if (ReadWholeFile(JoinPath(box.dir, box.names[i]), &file) == ReadStatus::kOk &&
        file.find("\r\n..") != std::string::npos) {
      picks.push_back(i);
      ++stuffed;
    }
  }
  if (box.dot_lines > 0 && stuffed == 0) {
    throw Failure("no message of " + box.dir +
                  " holds a stuffed line, yet some body lines start with \".\"");
  }
  std::string reply;
  for (std::size_t i : picks) {
    reply.clear();
    client.Send("RETR " + std::to_string(i + 1));
    client.MultiLine(&reply);
    if (ReadWholeFile(JoinPath(box.dir, box.names[i]), &file) != ReadStatus::kOk ||
        reply != "+OK\r\n" + file) {
      throw Failure("RETR " + std::to_string(i + 1) + " differs from its file");
    }
  }
}

// ---------------------------------------------------------------------------
// Peak memory of this process, from /proc/self.

long StatusKib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

// Starts a new heap peak at the bytes in use now; returns them.
std::int64_t ResetHeapPeak() {
  const std::int64_t live = heap_live.load(std::memory_order_relaxed);
  heap_peak.store(live, std::memory_order_relaxed);
  return live;
}

// Sets VmHWM back to the current RSS (Linux 4.0 and later).
bool ResetPeakMemory() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
  clear_refs.flush();
  return clear_refs.good();
}

// ---------------------------------------------------------------------------

void PrintPhase(const char* name, const Phase& p) {
  std::printf("  %-26s %9.4f s %12.0f msg/s %10.1f MB/s\n", name, p.seconds,
              p.seconds > 0 ? static_cast<double>(p.messages) / p.seconds : 0.0,
              p.seconds > 0 ? static_cast<double>(p.bytes) / 1e6 / p.seconds : 0.0);
}

void PrintCorpus(const char* name, const Mailbox& box) {
  std::printf(
      "  %-6s %7zu messages, %9.1f MB, largest %.3f MB, %.2f%% of body lines start "
      "with \".\"\n",
      name, box.facts.size(), static_cast<double>(box.bytes) / 1e6,
      static_cast<double>(box.largest) / 1e6,
      box.body_lines > 0
          ? 100.0 * static_cast<double>(box.dot_lines) / static_cast<double>(box.body_lines)
          : 0.0);
}

void PrintRounds(const char* name, const std::vector<Phase>& rounds) {
  std::printf("    %-24s", name);
  for (const Phase& p : rounds) std::printf(" %.3f", p.seconds);
  std::printf(" s\n");
}

Phase Best(const std::vector<Phase>& rounds) {
  return *std::min_element(rounds.begin(), rounds.end(),
                           [](const Phase& a, const Phase& b) { return a.seconds < b.seconds; });
}

struct Options {
  bool quick = false;
  bool keep = false;
  std::string dir;
  int rounds = kDefaultRounds;
  std::uint64_t seed = kDefaultSeed;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--quick") {
      options->quick = true;
    } else if (arg == "--keep") {
      options->keep = true;
    } else if (arg == "--dir" && has_value) {
      options->dir = argv[++i];
    } else if ((arg == "--rounds" || arg == "--seed") && has_value) {
      char* end = nullptr;
      const unsigned long long value = std::strtoull(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || (arg == "--rounds" && (value < 1 || value > 100))) {
        std::cerr << "pop3_bench: " << arg << " needs a decimal number"
                  << (arg == "--rounds" ? " from 1 to 100" : "") << "\n";
        return false;
      }
      if (arg == "--rounds") {
        options->rounds = static_cast<int>(value);
      } else {
        options->seed = value;
      }
    } else {
      std::cerr << "usage: pop3_bench [--quick] [--dir DIR] [--rounds N] [--seed N] [--keep]\n";
      return false;
    }
  }
  return true;
}

// A fresh directory under the system's temporary directory.
std::filesystem::path MakeTempRoot() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("haldwick-pop3-bench-" + corpus_detail::Hex(random(), 8));
    if (std::filesystem::create_directory(path)) return path;
  }
  throw Failure("cannot create a temporary directory");
}

struct Goal {
  std::string what;
  bool pass;
  std::string measured;
};

int Run(const Options& options) {
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::printf(
      "WARNING: built without optimisation or with a sanitizer; the figures below\n"
      "mean nothing. Build with -DCMAKE_BUILD_TYPE=Release.\n\n");
#endif
  const std::string sign_off = std::string("+OK ") + kApplicationTitle + " signing off.";
  std::filesystem::path temp_root;
  std::string root = options.dir;
  if (root.empty()) {
    temp_root = MakeTempRoot();
    root = temp_root.string();
  }
  // Removes a temporary corpus however the run ends.
  struct TempRemover {
    const std::filesystem::path& path;
    bool keep;
    ~TempRemover() {
      std::error_code ec;
      if (!path.empty() && !keep) std::filesystem::remove_all(path, ec);
    }
  } remover{temp_root, options.keep};

  const auto generate_start = Clock::now();
  const CorpusPaths paths =
      EnsureCorpus(root, options.seed, options.quick ? kQuickPlan : kFullPlan, std::cout);
  if (paths.generated) std::printf("generated in %.1f s\n", SecondsSince(generate_start));
  const Mailbox mixed = ReadMailbox(paths.mixed);
  const Mailbox small = ReadMailbox(paths.small);
  std::printf("corpus in %s%s (MB = 10^6 bytes)\n", root.c_str(),
              temp_root.empty() || options.keep ? "" : ", removed at the end");
  PrintCorpus("mixed", mixed);
  PrintCorpus("small", small);

  ServerLog log;
  // Both servers exist before the first session, so that session's thread is
  // the first to allocate from a fresh arena and its peak is its own.
  LoopbackServer mixed_server([&](TcpConnection& c) { ServeSession(c, mixed.dir, log); });
  LoopbackServer small_server([&](TcpConnection& c) { ServeSession(c, small.dir, log); });
  std::vector<std::string> mixed_files;
  for (const std::string& name : mixed.names) mixed_files.push_back(JoinPath(mixed.dir, name));
  std::vector<std::string> small_files;
  for (const std::string& name : small.names) small_files.push_back(JoinPath(small.dir, name));
  LoopbackServer floor_server([&](TcpConnection& c) { ServeFloor(c, mixed_files, log); });
  LoopbackServer small_floor_server([&](TcpConnection& c) { ServeFloor(c, small_files, log); });
  auto check_log = [&] {
    if (std::string errors = log.Take(); !errors.empty()) throw Failure("server: " + errors);
  };

  // Mixed corpus: one whole session, with the peak memory of its RETR loop.
  std::vector<Phase> session_retr;
  std::vector<Phase> floor_retr;
  std::printf("\nmixed corpus, MPOP3Session:\n");
  long peak_growth_kib = -1;
  bool peak_reset = false;
  std::int64_t heap_growth = -1;
  {
    Client client(mixed_server.port());
    Login(client);
    PrintPhase("STAT", Stat(client, mixed));
    PrintPhase("LIST", List(client, mixed));
    PrintPhase("UIDL", Uidl(client, mixed));
    peak_reset = ResetPeakMemory();
    const long rss_before = peak_reset ? StatusKib("VmRSS:") : StatusKib("VmHWM:");
    const std::int64_t heap_before = ResetHeapPeak();
    session_retr.push_back(RetrEvery(client, mixed));
    heap_growth = heap_peak.load(std::memory_order_relaxed) - heap_before;
    peak_growth_kib = StatusKib("VmHWM:") - rss_before;
    PrintPhase("RETR every message", session_retr.back());
    PrintPhase("TOP n 0 every message", TopEvery(client, mixed));
    CheckContents(client, mixed);
    Quit(client, sign_off);
  }
  check_log();

  // RETR rounds, floor and session in turn.
  for (int round = 0; round < options.rounds; ++round) {
    {
      Client client(floor_server.port());
      Login(client);
      floor_retr.push_back(RetrEvery(client, mixed));
      Quit(client, "+OK");
    }
    if (round + 1 < options.rounds) {
      Client client(mixed_server.port());
      Login(client);
      session_retr.push_back(RetrEvery(client, mixed));
      Quit(client, sign_off);
    }
    check_log();
  }
  const Phase session_best = Best(session_retr);
  const Phase floor_best = Best(floor_retr);
  std::printf("\nmixed corpus, RETR every message, best of %d rounds:\n", options.rounds);
  PrintPhase("MPOP3Session", session_best);
  PrintPhase("floor (file bytes only)", floor_best);
  PrintRounds("session rounds", session_retr);
  PrintRounds("floor rounds", floor_retr);
  const double ratio = session_best.seconds / floor_best.seconds;
  std::printf("  session/floor time ratio: %.2f (%.3f of the floor's speed)\n", ratio, 1.0 / ratio);

  // Small corpus: a first session warms the caches; then STAT then LIST in
  // fresh sessions, since sizes are measured once per session.
  std::printf("\nsmall corpus, MPOP3Session:\n");
  {
    Client client(small_server.port());
    Login(client);
    Stat(client, small);
    List(client, small);
    Quit(client, sign_off);
  }
  check_log();
  std::vector<Phase> stat_list;
  for (int round = 0; round < options.rounds; ++round) {
    const auto connect_start = Clock::now();
    Client client(small_server.port());
    const std::string greeting = client.Line();  // comes after the lists are loaded
    const double load_seconds = SecondsSince(connect_start);
    if (!greeting.starts_with("+OK")) throw Failure("greeting " + Shown(greeting));
    client.Command(std::string("USER ") + kUser);
    client.Command(std::string("PASS ") + kPassword);
    const Phase stat = Stat(client, small);
    const Phase list = List(client, small);
    stat_list.push_back(
        Phase{stat.seconds + list.seconds, small.facts.size(), stat.bytes + list.bytes});
    if (round == 0) {
      std::printf("  %-26s %9.4f s\n", "connect to greeting (load)", load_seconds);
      PrintPhase("STAT", stat);
      PrintPhase("LIST", list);
      PrintPhase("UIDL", Uidl(client, small));
      PrintPhase("RETR every message", RetrEvery(client, small));
      {
        Client floor_client(small_floor_server.port());
        Login(floor_client);
        PrintPhase("RETR every message, floor", RetrEvery(floor_client, small));
        Quit(floor_client, "+OK");
      }
      PrintPhase("TOP n 0 every message", TopEvery(client, small));
      CheckContents(client, small);
    }
    Quit(client, sign_off);
    check_log();
  }
  const Phase stat_list_best = Best(stat_list);
  PrintPhase("STAT then LIST, best", stat_list_best);
  PrintRounds("STAT then LIST rounds", stat_list);

  mixed_server.Stop();
  small_server.Stop();
  floor_server.Stop();
  small_floor_server.Stop();
  check_log();

  std::vector<Goal> goals;
  {
    char measured[128];
    std::snprintf(measured, sizeof(measured), "%.3f of its speed (%.3f s against %.3f s)",
                  1.0 / ratio, session_best.seconds, floor_best.seconds);
    goals.push_back({"RETR of every mixed message at 0.95 of the floor's speed",
                     1.0 / ratio >= kRetrFloorSpeedGoal, measured});
    std::snprintf(measured, sizeof(measured), "%.3f s over %zu messages", stat_list_best.seconds,
                  small.facts.size());
    goals.push_back({"STAT then LIST over the small corpus within 0.3 s",
                     stat_list_best.seconds <= kStatListSecondsGoal, measured});
    // Both views must meet the goal: the heap's exact count, and the pages
    // the kernel saw (which also hold what the allocator keeps back).
    const double largest = static_cast<double>(mixed.largest);
    const double rss_growth = static_cast<double>(peak_growth_kib) * 1024.0;
    const double heap = static_cast<double>(heap_growth);
    char memory[256];
    std::snprintf(memory, sizeof(memory),
                  "heap %.1f MB (%.2fx), VmHWM %+.1f MB (%.2fx) over a largest message of "
                  "%.1f MB%s",
                  heap / 1e6, heap / largest, rss_growth / 1e6, rss_growth / largest, largest / 1e6,
                  peak_reset ? "" : " (VmHWM could not be reset: growth over the earlier peak)");
    goals.push_back({"server peak memory during RETR within 4x the largest message",
                     peak_growth_kib >= 0 && heap_growth >= 0 &&
                         std::max(heap, rss_growth) / largest <= kPeakMemoryMultipleGoal,
                     memory});
  }
  std::printf("\ngoals:\n");
  for (const Goal& goal : goals) {
    std::printf("  %s  %s: %s\n", goal.pass ? "PASS" : "FAIL", goal.what.c_str(),
                goal.measured.c_str());
  }
  if (options.quick)
    std::printf("  (--quick: smaller corpora; the goals are set for the full ones)\n");
  return 0;
}

}  // namespace
}  // namespace haldwick::bench

int main(int argc, char** argv) {
  haldwick::bench::Options options;
  if (!haldwick::bench::ParseOptions(argc, argv, &options)) return 2;
  try {
    return haldwick::bench::Run(options);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::cerr << "pop3_bench: " << e.what() << "\n";
    return 1;
  }
}
