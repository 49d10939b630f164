#include "platform/server_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/listen_socket.h"
#include "platform/tcp.h"
#include "support/test_sockets.h"

namespace haldwick {
namespace {

using std::chrono::milliseconds;

// A loopback port that was free a moment ago.
std::uint16_t FreePort() {
  std::uint16_t port = 0;
  CloseFd(ListenTcp("127.0.0.1", 0, 1, &port));
  return port;
}

int OpenDescriptors() {
#ifdef _WIN32
  DWORD handles = 0;
  ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
  return static_cast<int>(handles);
#else
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
#endif
}

std::string OpenFailure(std::int32_t port, const std::string& address) {
  MServerSocket socket;
  try {
    socket.Open(port, address);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "opened";
}

TEST(ServerSocketTest, OpenFailsWithBindErrorOnTakenPortOrBadAddress) {
  std::uint16_t taken = 0;
  int holder = ListenTcp("127.0.0.1", 0, 1, &taken);
  ASSERT_GE(holder, 0);
  int before = OpenDescriptors();
  struct Case {
    std::int32_t port;
    const char* address;
    const char* expected;
  };
  const Case cases[] = {
      {taken, "127.0.0.1", "Bind Error."},
      {taken, "", "Bind Error."},       // every interface includes loopback
      {0, "localhost", "Bind Error."},  // a name is no address
      {0, "not an address", "Bind Error."},
      {0, "256.1.1.1", "Bind Error."},
      {0, "127.0.0.1x", "Bind Error."},
      {0, "", "opened"},
      {0, "127.0.0.1", "opened"},
      {0, "127.1", "opened"},  // the short form inet_addr reads
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenFailure(c.port, c.address), c.expected)
        << "port " << c.port << " address \"" << c.address << "\"";
  }
  // Sockets left by failed opens went with their objects.
  EXPECT_EQ(OpenDescriptors(), before);
  CloseFd(holder);
}

TEST(ServerSocketTest, PortIsReducedToItsLow16Bits) {
  const std::uint16_t port = FreePort();
  const std::int32_t forms[] = {port + 65536, port + 3 * 65536, port - 65536};
  for (std::int32_t form : forms) {
    MServerSocket socket;
    socket.Open(form, "127.0.0.1");
    EXPECT_EQ(socket.LocalPort(), port) << "configured " << form;
    int client = ConnectTcp("127.0.0.1", port, "127.0.0.7");
    ASSERT_GE(client, 0) << "configured " << form;
    SocketAddress4 peer;
    int served = socket.Accept(peer);
    EXPECT_GE(served, 0);
    EXPECT_EQ(DottedAddress(peer.address), "127.0.0.7");
    CloseFd(served);
    CloseFd(client);
  }
}

TEST(ServerSocketTest, CloseWakesBlockedAcceptAtOnce) {
  MServerSocket socket;
  socket.Open(0, "127.0.0.1");
  std::promise<void> entering;
  auto accepted = std::async(std::launch::async, [&]() -> std::string {
    entering.set_value();
    SocketAddress4 peer;
    try {
      CloseFd(socket.Accept(peer));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "accepted";
  });
  entering.get_future().wait();
  std::this_thread::sleep_for(milliseconds(50));  // let it block in accept
  auto start = std::chrono::steady_clock::now();
  socket.Close();
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(500));
  EXPECT_EQ(accepted.get(), "Accept Error.");

  // Later accepts fail without blocking, and the port takes no clients.
  SocketAddress4 peer;
  EXPECT_THROW(socket.Accept(peer), std::exception);
  int late = ConnectTcp("127.0.0.1", socket.LocalPort());
  EXPECT_LT(late, 0) << "a shut listening socket still took a client";
  CloseFd(late);
}

TEST(ServerSocketTest, CloseBeforeOpenStillStopsAccept) {
  MServerSocket socket;
  socket.Close();
  socket.Open(0, "127.0.0.1");  // completes all the same
#ifdef _WIN32
  // A close there releases the socket at once: only that wakes a blocked
  // accept on Windows.
  EXPECT_EQ(socket.LocalPort(), 0);
#else
  EXPECT_NE(socket.LocalPort(), 0);
#endif
  SocketAddress4 peer;
  try {
    CloseFd(socket.Accept(peer));
    ADD_FAILURE() << "accept after Close returned a connection";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Accept Error.");
  }
}

TEST(ServerSocketTest, RestartBindsThePortAgainAtOnce) {
  const std::uint16_t port = FreePort();
  {
    MServerSocket first;
    first.Open(port, "127.0.0.1");
    int client = ConnectTcp("127.0.0.1", port);
    ASSERT_GE(client, 0);
    SocketAddress4 peer;
    // The server ends the connection first, which leaves it lingering on
    // the port in TIME_WAIT.
    CloseFd(first.Accept(peer));
    char byte;
    TcpConnection(client).Receive(&byte, 1, milliseconds(2000));
    first.Close();
    first.Release();
    MServerSocket second;  // while the first object still exists
    EXPECT_NO_THROW(second.Open(port, "127.0.0.1"));
  }
  MServerSocket third;
  EXPECT_NO_THROW(third.Open(port, "127.0.0.1"));
}

}  // namespace
}  // namespace haldwick
