// The fetch worker against raw loopback listeners: the exact request bytes,
// every fault of the URL rules, the network and the response, the user's
// stop and the no-progress limit, the wait for a POP3 session, and what the
// window shows from the start of a fetch to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/form1.h"
#include "log/time_stamp.h"
#include "retrieval/http_fetch_thread.h"
#include "support/fetch_harness.h"
#include "support/fetch_http_server.h"
#include "support/hanging_listener.h"

namespace haldwick {
namespace {

using std::chrono::milliseconds;
using testing::FeedRecord;
using testing::FetchHarness;
using testing::FetchHttpServer;
using testing::FreeLoopbackPort;
using testing::HttpReply;
using testing::OkResponse;

using Lines = std::vector<std::string>;

// Builds the complete request, so comparing for equality catches an added, missing or reordered
// field as well as a wrong value. An empty code still yields the Cookie line, with nothing after
// the equals sign.
std::string Request(const std::string& target, const std::string& host, const std::string& code) {
  return "GET " + target + " HTTP/1.0\r\nHost: " + host +
         "\r\nReferer: http://haldwick.example/software/haldwick/\r\nUser-Agent: Haldwick/2.0\r\n"
         "Cookie: CODE=" +
         code + "\r\n\r\n";
}

// Runs the loop (the worker needs it) until `server` has sent `n` replies.
bool RunUntilReplied(FetchHarness& h, const FetchHttpServer& server, int n = 1) {
  return h.RunUntil([&] { return server.RepliesSent() >= n; });
}

TEST(HttpFetchTest, GoodFetchStoresTheFeedAndShowsEachState) {
  FetchHarness h;
  // The first id has angle brackets and the second has none; the expected files below show that
  // the id list keeps them while the file name drops them. The line with two leading dots must be
  // stored with both.
  const std::string feed = FeedRecord("<one@example>", {"Subject: one", "", "body one"}) +
                           FeedRecord("two.2", {"Subject: two", "", "..dotted", "end"});
  FetchHttpServer server({{OkResponse(feed)}});
  h.form().settings.Code = "s3cr3t";
  h.form().settings.UseTimer = true;
  h.form().SetTimerInterval(FormTimer::Timer, 60000);
  const std::string url = server.Url("/cgi-bin/feed.cgi?user=a");
  ASSERT_TRUE(h.Fetch(url));

  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], Request("/cgi-bin/feed.cgi?user=a",
                                          "127.0.0.1:" + std::to_string(server.port()), "s3cr3t"));
  EXPECT_EQ(h.MemoWithoutTimes(), (Lines{" Receiving data from " + url + " ...", " 2 Messages."}));
  EXPECT_TRUE(h.ErrorMessages().empty());
  EXPECT_EQ(h.MailboxFile("UIDLLIST.DAT"), "<one@example>\r\ntwo.2\r\n");
  EXPECT_EQ(h.MailboxFile("FILENAMELIST.DAT"), "one@example\r\ntwo.2\r\n");
  EXPECT_EQ(h.MailboxFile("one@example"), "Subject: one\r\n\r\nbody one\r\n.\r\n");
  EXPECT_EQ(h.MailboxFile("two.2"), "Subject: two\r\n\r\n..dotted\r\nend\r\n.\r\n");

  // From the start to the end, as the window shows it.
  EXPECT_EQ(h.panel0, (Lines{"Receiving..", ""}));
  EXPECT_EQ(h.tray, (std::vector<TrayState>{TrayReceiving, TrayNewMail}));
  EXPECT_EQ(h.form().trayState, TrayNewMail);
  // Order counts here: receiving is switched off before Stop comes on, and at the end receiving is
  // back on before Stop goes off.
  const std::vector<std::pair<MenuItem, bool>> menus = {{MenuItem::ReceiveMenu, false},
                                                        {MenuItem::Stop, true},
                                                        {MenuItem::ReceiveMenu, true},
                                                        {MenuItem::Stop, false}};
  EXPECT_EQ(h.menus, menus);
  EXPECT_EQ(h.form().StatusPanel(1), "2 Messages ");
  EXPECT_TRUE(h.form().Timer(FormTimer::Timer).enabled);
  // Guards the size() - 2 index below. With exactly two entries the front and the last but one are
  // the same entry.
  ASSERT_GE(h.receive_timer.size(), 2u);
  // Switched off at the start; at the end off and on again, so the next
  // periodic receive-all comes a whole interval after this end.
  EXPECT_FALSE(h.receive_timer.front().enabled);
  EXPECT_TRUE(h.receive_timer.back().enabled);
  EXPECT_FALSE(h.receive_timer[h.receive_timer.size() - 2].enabled);

  // The same feed again, the timer setting off: nothing new, the icon keeps
  // the remembered new-mail state, the timer stays off.
  h.form().settings.UseTimer = false;
  // Clears the record of the first fetch, so the comparison below sees the second one alone.
  h.tray.clear();
  ASSERT_TRUE(h.Fetch(url));
  EXPECT_EQ(h.MemoWithoutTimes().back(), " 0 Messages.");
  EXPECT_EQ(h.tray, (std::vector<TrayState>{TrayReceiving, TrayNewMail}));
  EXPECT_FALSE(h.form().Timer(FormTimer::Timer).enabled);
  // The ids were already in the list, so the second pass neither stores the messages again nor
  // writes the ids twice.
  EXPECT_EQ(h.MailboxFile("UIDLLIST.DAT"), "<one@example>\r\ntwo.2\r\n");
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(HttpFetchTest, RequestBytesInEveryMode) {
  FetchHarness h;
  // An empty feed under a 200 status is no fault, so each fetch ends without an error and the
  // request is what the cases compare.
  FetchHttpServer server({{OkResponse("")}});
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    bool use_proxy;
    std::string code;
    std::string expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/feed?a=1&b=2", false, "c0de",
       Request("/feed?a=1&b=2", "127.0.0.1:" + port, "c0de")},
      {"http://localhost:" + port + "/", false, "", Request("/", "localhost:" + port, "")},
      {"http://127.1:" + port + "/short", false, "x", Request("/short", "127.1:" + port, "x")},
      // Through a proxy: the whole URL as configured, the Host header still
      // the URL's host part, a port in it left for the proxy to judge.
      {"http://mail.example/cgi-bin/feed.cgi?u=1", true, "c0de",
       Request("http://mail.example/cgi-bin/feed.cgi?u=1", "mail.example", "c0de")},
      {"http://mail.example:bad/feed", true, "c0de",
       Request("http://mail.example:bad/feed", "mail.example:bad", "c0de")},
  };
  for (const Case& c : cases) {
    h.form().settings.UseProxy = c.use_proxy;
    // The proxy is set in the direct cases too, and is this same server; the form of the request
    // target shows that UseProxy alone decides which way is taken.
    h.form().settings.Proxy = "127.0.0.1";
    h.form().settings.proxyport = server.port();
    h.form().settings.Code = c.code;
    // Harness and server are shared by all cases, so each one must add exactly one request to the
    // count taken here.
    const std::size_t before = server.Requests().size();
    ASSERT_TRUE(h.Fetch(c.url)) << c.url;
    ASSERT_EQ(server.Requests().size(), before + 1) << c.url;
    EXPECT_EQ(server.Requests().back(), c.expected) << c.url;
  }
  EXPECT_TRUE(h.ErrorMessages().empty());
}

TEST(HttpFetchTest, UrlWithoutPortGoesToPort80) {
  // Binding port 80 can need privileges or find the port taken, hence the skip below instead of a
  // failure.
  FetchHttpServer server({{OkResponse("")}}, 80);
  if (!server.listening()) GTEST_SKIP() << "port 80 on loopback is not ours to use here";
  FetchHarness h;
  ASSERT_TRUE(h.Fetch("http://127.0.0.1/feed"));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], Request("/feed", "127.0.0.1", ""));
}

TEST(HttpFetchTest, UrlFaultsAreLoggedAndNothingIsSent) {
  // The reply holds a storable record, so a request sent by mistake would leave a trace in the
  // mailbox as well as in the connection count.
  FetchHttpServer server({{OkResponse(FeedRecord("x", {}))}});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string url;
    bool use_proxy;
    Lines messages;
  };
  // Without a proxy, a bad scheme, host or path logs a GetResource fault and then a SetParam
  // fault; through a proxy, where the whole URL would be sent, just the SetParam one. Error1 goes
  // with a scheme not in lower case, Error2 with an empty host or no slash after the host. A port
  // must be digits to its end, so 80x is refused and not read as 80.
  const Case cases[] = {
      {"http://" + host, false, {"GetResource Error2.", "SetParam Error2."}},
      {"http://" + host, true, {"SetParam Error2."}},
      {"HTTP://" + host + "/feed", false, {"GetResource Error1.", "SetParam Error1."}},
      {"HTTP://" + host + "/feed", true, {"SetParam Error1."}},
      {"http:///feed", false, {"GetResource Error2.", "SetParam Error2."}},
      {"http://127.0.0.1:/feed", false, {"SetTargetPort Error."}},
      {"http://127.0.0.1:80x/feed", false, {"SetTargetPort Error."}},
  };
  for (const Case& c : cases) {
    FetchHarness h;
    h.form().settings.UseProxy = c.use_proxy;
    h.form().settings.Proxy = "127.0.0.1";
    h.form().settings.proxyport = server.port();
    ASSERT_TRUE(h.Fetch(c.url)) << c.url;
    EXPECT_EQ(h.ErrorMessages(), c.messages) << c.url;
    // The reason names the URL (its words are url_rules_test's), just
    // before the faults.
    Lines memo = {" Receiving data from " + c.url + " ...", " URL " + c.url + ": "};
    for (const std::string& m : c.messages) memo.push_back("Error:  HTTP : " + m);
    Lines got = h.MemoWithoutTimes();
    // Cuts the reason line to the expected beginning, and only if it has that beginning; any other
    // line stays whole and fails the comparison.
    if (got.size() > 1 && got[1].starts_with(memo[1])) got[1].resize(memo[1].size());
    EXPECT_EQ(got, memo) << c.url;
    // A fresh harness remembers no new mail, so the icon goes back to normal, unlike after the
    // second fetch of the good case.
    EXPECT_EQ(h.tray, (std::vector<TrayState>{TrayReceiving, TrayNormal})) << c.url;
    EXPECT_EQ(h.panel0, (Lines{"Receiving..", ""})) << c.url;
    EXPECT_TRUE(h.form().MenuEnabled(MenuItem::ReceiveMenu)) << c.url;
    EXPECT_FALSE(h.form().MenuEnabled(MenuItem::Stop)) << c.url;
    EXPECT_FALSE(h.MailboxHas("UIDLLIST.DAT")) << c.url;
  }
  EXPECT_EQ(server.Connections(), 0);
}

TEST(HttpFetchTest, NetworkFaults) {
  const std::uint16_t closed = FreeLoopbackPort();
  struct Case {
    std::string name;
    std::string url;
    bool use_proxy;
    std::string proxy;
    std::int32_t proxy_port;
    std::string message;
  };
  // Names under .invalid are reserved and never resolve. In the proxy cases the fault must come
  // from the proxy: an empty proxy host is a resolve fault too, and doesn't make the worker
  // connect straight to the URL's host.
  const Case cases[] = {
      {"unknown name", "http://no-such-host.invalid/feed", false, "", 0, "Host Resolve Error."},
      {"unknown proxy", "http://127.0.0.1/feed", true, "no-such-proxy.invalid", 8080,
       "Host Resolve Error."},
      {"empty proxy host", "http://127.0.0.1/feed", true, "", 8080, "Host Resolve Error."},
      {"closed port", "http://127.0.0.1:" + std::to_string(closed) + "/feed", false, "", 0,
       "Connect Error."},
      {"proxy on a closed port", "http://mail.example/feed", true, "127.0.0.1", closed,
       "Connect Error."},
  };
  for (const Case& c : cases) {
    FetchHarness h;
    h.form().settings.UseProxy = c.use_proxy;
    h.form().settings.Proxy = c.proxy;
    h.form().settings.proxyport = c.proxy_port;
    ASSERT_TRUE(h.Fetch(c.url)) << c.name;
    EXPECT_EQ(h.ErrorMessages(), Lines{c.message}) << c.name;
    EXPECT_EQ(h.MemoWithoutTimes().back(), "Error:  HTTP : " + c.message) << c.name;
    EXPECT_EQ(h.form().trayState, TrayNormal) << c.name;
    EXPECT_FALSE(h.MailboxHas("UIDLLIST.DAT")) << c.name;
  }
}

// A connection to the proxy that fails names the proxy and the settings to
// check, before its fault; one to the server itself keeps its plain line.
TEST(HttpFetchTest, AFailedProxyConnectionNamesTheProxy) {
  const std::uint16_t closed = FreeLoopbackPort();
  // Connects to this port hang, which the timed-out case needs; the 300 ms limit given to each
  // harness below is what ends that one.
  HangingListener hanging;
  ASSERT_TRUE(hanging.full());
  // Ends the reason when the proxy's name was resolved but the connect failed, where host or port
  // may be wrong. A failed name lookup points to Proxy alone, since the port played no part.
  const std::string check = "; check Proxy and proxyport in Haldwick.INI or in Preferences";
  struct Case {
    std::string name;
    bool use_proxy;
    std::string proxy;
    std::uint16_t port;
    std::string reason_start;  // the line before the fault, after its stamp
    std::string reason_end;
    std::string message;
  };
  const Case cases[] = {
      {"refused", true, "127.0.0.1", closed,
       " Proxy 127.0.0.1:" + std::to_string(closed) + ": ", check, "Connect Error."},
      {"timed out", true, "127.0.0.1", hanging.port(),
       " Proxy 127.0.0.1:" + std::to_string(hanging.port()) + ": ", check, "Connect Error."},
      {"no such name", true, "no-such-proxy.invalid", 8080, " Proxy no-such-proxy.invalid: ",
       "; check Proxy in Haldwick.INI or in Preferences", "Host Resolve Error."},
      {"the server itself, refused", false, "", 0,
       " 127.0.0.1:" + std::to_string(closed) + ": ", "", "Connect Error."},
  };
  for (const Case& c : cases) {
    FetchHarness h(milliseconds(300));
    h.form().settings.UseProxy = c.use_proxy;
    h.form().settings.Proxy = c.proxy;
    h.form().settings.proxyport = c.port;
    ASSERT_TRUE(h.Fetch("http://127.0.0.1:" + std::to_string(closed) + "/feed")) << c.name;
    EXPECT_EQ(h.ErrorMessages(), Lines{c.message}) << c.name;
    const Lines memo = h.form().Memo();
    ASSERT_GE(memo.size(), 2u) << c.name;
    EXPECT_EQ(h.MemoWithoutTimes().back(), "Error:  HTTP : " + c.message) << c.name;
    // The second last line comes before the fault. Cutting off the length of a fresh stamp removes
    // the line's own stamp, which relies on all stamps having equal length.
    const std::string reason = memo[memo.size() - 2].substr(LogTimeStamp().size());
    EXPECT_TRUE(reason.starts_with(c.reason_start)) << c.name << ": " << reason;
    EXPECT_TRUE(reason.ends_with(c.reason_end)) << c.name << ": " << reason;
    // Strictly longer than beginning and end together, so some words saying what failed must stand
    // between them.
    EXPECT_GT(reason.size(), c.reason_start.size() + c.reason_end.size()) << c.name << ": "
                                                                          << reason;
    if (!c.use_proxy) {
      EXPECT_EQ(reason.find("Proxy"), std::string::npos) << reason;
    }
  }
}

// `line` with "{url}" replaced by `url`.
std::string WithUrl(std::string line, const std::string& url) {
  // The server's port is known only once it listens, after the case table is built, so the table
  // holds a placeholder. Only the first one is replaced, 5 being the length of {url}; a line
  // without it comes back unchanged.
  const std::size_t at = line.find("{url}");
  if (at != std::string::npos) line.replace(at, 5, url);
  return line;
}

TEST(HttpFetchTest, ResponseStatusRule) {
  struct Case {
    std::string name;
    std::string response;
    Lines messages;
    Lines memo_after_start;  // activity log lines after the receiving line
  };
  const std::string record = FeedRecord("r1", {"Subject: r", "", "x"});
  // A refused response is logged line by line, the blank line included, and then named by its
  // status; 403 adds a hint about the code. HTTP/1.0 20 is 11 characters, one short of a
  // three-digit status, so it gets no such line. A feed cut inside a record logs its fault and
  // still stores the complete record before it.
  const Case cases[] = {
      {"closed without a byte", "", {"No Data."}, {"Error:  HTTP : No Data."}},
      {"not found",
       "HTTP/1.0 404 Not Found\r\nX-Why: gone\r\n\r\nnope\r\n",
       {"HTTP Response Error."},
       {"HTTP/1.0 404 Not Found", "X-Why: gone", "", "nope", " HTTP 404 from {url}",
        "Error:  HTTP : HTTP Response Error."}},
      {"wrong code",
       "HTTP/1.0 403 Forbidden\r\n\r\n403 Forbidden\r\n",
       {"HTTP Response Error."},
       {"HTTP/1.0 403 Forbidden", "", "403 Forbidden",
        " HTTP 403 from {url}: the CGI refused the code; check Code in the settings",
        "Error:  HTTP : HTTP Response Error."}},
      {"redirect",
       "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\n\r\n",
       {"HTTP Response Error."},
       {"HTTP/1.1 302 Found", "Location: http://elsewhere/", "", " HTTP 302 from {url}",
        "Error:  HTTP : HTTP Response Error."}},
      {"shorter than a status",
       "HTTP/1.0 20",
       {"HTTP Response Error."},
       {"HTTP/1.0 20", "Error:  HTTP : HTTP Response Error."}},
      {"a zero byte in the header is taken with the rest",
       std::string("HTTP/1.0 200 OK\r\nX: ") + '\0' + "\r\n\r\n" + record,
       {},
       {" 1 Messages."}},
      {"any reason phrase, version 1.1",
       "HTTP/1.1 200 Fine\r\n\r\n" + record,
       {},
       {" 1 Messages."}},
      {"no blank line after the header", "HTTP/1.0 200 OK\r\nX: y\r\n", {}, {" 0 Messages."}},
      {"cut off mid-record",
       OkResponse(record + "haldwickhaldwickhaldwickhaldwick\r\nr2\r\nSubj"),
       {"Invalid Data-Format."},
       {"Error:  HTTP : Invalid Data-Format.", " 1 Messages."}},
  };
  for (const Case& c : cases) {
    FetchHarness h;
    FetchHttpServer server({{c.response}});
    ASSERT_TRUE(h.Fetch(server.Url())) << c.name;
    EXPECT_EQ(h.ErrorMessages(), c.messages) << c.name;
    Lines memo = {" Receiving data from " + server.Url() + " ..."};
    for (std::string line : c.memo_after_start) memo.push_back(WithUrl(line, server.Url()));
    EXPECT_EQ(h.MemoWithoutTimes(), memo) << c.name;
    // A count line at the end means the store step ran, and then the id list exists even for 0
    // messages, as in the case without a blank line.
    const bool stored = c.memo_after_start.back().ends_with(" Messages.");
    EXPECT_EQ(h.MailboxHas("UIDLLIST.DAT"), stored) << c.name;
  }
}

// Responses from a server that means harm, or is broken: each ends as the
// user would want, and no spool file is left behind.
TEST(HttpFetchTest, HostileResponses) {
  const std::string page_head = "HTTP/1.0 500 Oops\r\n\r\n";
  const std::string page_line = std::string(98, 'e') + "\r\n";
  std::string page = page_head;
  for (int i = 0; i < 20000; ++i) page += page_line;
  // What the activity log shows of the page: its first 65,536 bytes, cut
  // inside a line.
  Lines page_memo = {"HTTP/1.0 500 Oops", ""};
  // The header takes 21 bytes, leaving 65,515 of the 65,536: 655 lines of 100 bytes and 15 bytes
  // of the next. The page has 21 + 20,000 * 100 = 2,000,021 bytes, so 1,934,485 are cut.
  for (int i = 0; i < 655; ++i) page_memo.push_back(std::string(98, 'e'));
  page_memo.push_back(std::string(15, 'e'));
  page_memo.push_back(" Response Cut: 1934485 Bytes Not Logged.");
  page_memo.push_back(" HTTP 500 from {url}");
  page_memo.push_back("Error:  HTTP : HTTP Response Error.");

  const std::string separator = "haldwickhaldwickhaldwickhaldwick\r\n";
  struct Case {
    std::string name;
    HttpReply reply;
    std::int32_t max_feed_mb;
    milliseconds overall_limit;
    Lines memo_after_start;  // activity log lines after the receiving line
    std::string uidl_list;   // "<missing>" when nothing may be stored
    bool cut_short;          // the fetch stopped reading before the end
  };
  // The 64 MiB of separators are far beyond the 1 MB allowed, yet finite. Neither that response
  // nor the trickling one stores anything, although each begins with a complete record: storing
  // starts only after the receive has ended without a fault.
  const Case cases[] = {
      {"zero bytes inside a message",
       {OkResponse(FeedRecord("A", {"Subject: a", "", std::string("x") + '\0' + "y" + '\0' + "z"}) +
                   FeedRecord("B", {"Subject: b", "", "body b"}))},
       2048,
       std::chrono::minutes(30),
       {" Message A: 2 NUL Bytes Removed.", " 2 Messages."},
       "A\r\nB\r\n",
       false},
      {"endless body against a small MaxFeedMB",
       {OkResponse(FeedRecord("e1", {"x"})), false, separator, std::size_t{64} << 20},
       1,
       std::chrono::minutes(30),
       {"Error:  HTTP : Response Too Large Error."},
       "<missing>",
       true},
      {"huge error page", {page}, 2048, std::chrono::minutes(30), page_memo, "<missing>", false},
      {"trickle against a shortened overall limit",
       {OkResponse(FeedRecord("t1", {"x"})), false, "", 0, milliseconds(20)},
       2048,
       milliseconds(400),
       {"Error:  HTTP : Recv Error."},
       "<missing>",
       true},
  };
  for (const Case& c : cases) {
    // The trickling reply keeps making progress and so never meets the 20-second no-progress
    // limit; the overall limit of 400 ms has to end it.
    FetchHarness h(std::chrono::seconds(20), c.overall_limit);
    FetchHttpServer server({c.reply});
    h.form().settings.MaxFeedMB = c.max_feed_mb;
    ASSERT_TRUE(h.Fetch(server.Url())) << c.name;
    Lines memo = {" Receiving data from " + server.Url() + " ..."};
    for (std::string line : c.memo_after_start) memo.push_back(WithUrl(line, server.Url()));
    EXPECT_EQ(h.MemoWithoutTimes(), memo) << c.name;
    EXPECT_EQ(h.MailboxFile("UIDLLIST.DAT"), c.uidl_list) << c.name;
    EXPECT_FALSE(h.dir().Exists("RESPONSE.SPOOL")) << c.name;
    // The fetch may end before the server notices, so the cut-short count is read only once the
    // server is done with its reply.
    ASSERT_TRUE(server.WaitForReplies(1)) << c.name;
    EXPECT_EQ(server.RepliesCutShort(), c.cut_short ? 1 : 0) << c.name;
  }
}

TEST(HttpFetchTest, ZeroBytesLeaveTheMessageAndTheNextIntact) {
  // Zero bytes at a block's edge and in a run, over many blocks: only they
  // go, every other byte of both messages stays.
  FetchHarness h;
  // Zeros at 2047 to 2049 and at 4999 leave 2047 bytes before the run and 2949 after it (2050 to
  // 4998), so 4 are reported as removed. The last one stands right before the line end, which must
  // survive.
  std::string body(5000, 'a');
  body[2047] = body[2048] = body[2049] = '\0';
  body[4999] = '\0';
  FetchHttpServer server({{OkResponse(FeedRecord("z1", {body}) + FeedRecord("z2", {"next"}))}});
  ASSERT_TRUE(h.Fetch(server.Url()));
  EXPECT_EQ(h.MailboxFile("z1"), std::string(2047, 'a') + std::string(2949, 'a') + "\r\n.\r\n");
  EXPECT_EQ(h.MailboxFile("z2"), "next\r\n.\r\n");
  EXPECT_EQ(h.MemoWithoutTimes().back(), " 2 Messages.");
  EXPECT_EQ(h.MemoWithoutTimes()[1], " Message z1: 4 NUL Bytes Removed.");
  EXPECT_TRUE(h.ErrorMessages().empty());
}

// A stop while the worker is blocked (in receive: the response arriving, or
// a server that never closes) ends the fetch at once with "Recv Error.",
// nothing stored, the window back to idle.
TEST(HttpFetchTest, StopEndsABlockedReceiveAtOnce) {
  struct Case {
    std::string name;
    std::string sent_before_hanging;
  };
  // The second case has every byte of the feed, but with the connection open the body has no end
  // yet, so a stop must still store nothing.
  const Case cases[] = {
      {"response arriving", OkResponse(FeedRecord("a", {"x"}) + "haldwickhaldwick")},
      {"complete response, connection never closed", OkResponse(FeedRecord("a", {"x"}))},
      {"server that never answers", ""},
  };
  for (const Case& c : cases) {
    // With a no-progress limit of 60 seconds, an end within 2 seconds can come only from the stop.
    FetchHarness h(std::chrono::seconds(60));
    FetchHttpServer server({{c.sent_before_hanging, /*hold_open=*/true}});
    // Starts the worker and returns, where Fetch would run the loop to the end of the fetch and
    // leave no chance to stop it.
    h.form().ReceiveURLClick(ReceiveMenuItem{server.Url(), 0});
    ASSERT_TRUE(RunUntilReplied(h, server)) << c.name;
    h.RunFor(milliseconds(100));  // the worker is in its receive now
    ASSERT_FALSE(h.FetchEnded()) << c.name;
    const auto stop = std::chrono::steady_clock::now();
    h.form().StopReceiving();
    ASSERT_TRUE(h.RunUntil([&] { return h.FetchEnded(); }, std::chrono::seconds(5))) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(2)) << c.name;
    EXPECT_EQ(h.ErrorMessages(), Lines{"Recv Error."}) << c.name;
    EXPECT_FALSE(h.MailboxHas("UIDLLIST.DAT")) << c.name;
    EXPECT_FALSE(h.MailboxHas("a")) << c.name;
    EXPECT_EQ(h.tray.back(), TrayNormal) << c.name;
    EXPECT_TRUE(h.form().MenuEnabled(MenuItem::ReceiveMenu)) << c.name;
    EXPECT_EQ(h.form().StatusPanel(0), "") << c.name;
  }
}

TEST(HttpFetchTest, NoProgressLimitEndsAHungServer) {
  struct Case {
    std::string name;
    std::string sent_before_hanging;
  };
  // The limit must hold both before the first byte and after some have arrived.
  const Case cases[] = {
      {"never answers", ""},
      {"stops mid-response", OkResponse("haldwickhaldwick")},
  };
  for (const Case& c : cases) {
    FetchHarness h(milliseconds(300));
    FetchHttpServer server({{c.sent_before_hanging, /*hold_open=*/true}});
    ASSERT_TRUE(h.Fetch(server.Url())) << c.name;
    EXPECT_EQ(h.ErrorMessages(), Lines{"Recv Error."}) << c.name;
    EXPECT_FALSE(h.MailboxHas("UIDLLIST.DAT")) << c.name;
  }
}

std::string UrlAt(const HangingListener& listener) {
  return "http://127.0.0.1:" + std::to_string(listener.port()) + "/feed";
}

TEST(HttpFetchTest, HangingConnectEndsByStopOrByTheLimit) {
  HangingListener listener;
  ASSERT_TRUE(listener.full());
  {
    FetchHarness h(std::chrono::seconds(60));
    h.form().ReceiveURLClick(ReceiveMenuItem{UrlAt(listener), 0});
    // Gives the worker time to be inside the connect, so the stop meets a blocked call; its fault
    // is the connect one and not the receive one.
    h.RunFor(milliseconds(200));
    ASSERT_FALSE(h.FetchEnded());
    h.form().StopReceiving();
    ASSERT_TRUE(h.RunUntil([&] { return h.FetchEnded(); }, std::chrono::seconds(2)));
    EXPECT_EQ(h.ErrorMessages(), Lines{"Connect Error."});
  }
  {
    // Stopped before the worker has its socket: it is still waiting for its
    // first main-thread call, which only the loop below answers. The one
    // stop must still end the connect that comes later, long before the
    // stall limit would.
    FetchHarness h(std::chrono::seconds(60));
    h.form().ReceiveURLClick(ReceiveMenuItem{UrlAt(listener), 0});
    h.form().StopReceiving();
    ASSERT_TRUE(h.RunUntil([&] { return h.FetchEnded(); }, std::chrono::seconds(10)));
    EXPECT_EQ(h.ErrorMessages(), Lines{"Connect Error."});
    // A stop is no fault of the server's: no line says why the connect failed.
    for (const std::string& line : h.MemoWithoutTimes()) {
      EXPECT_EQ(line.find("127.0.0.1:" + std::to_string(listener.port()) + ": "),
                std::string::npos)
          << line;
    }
  }
  {
    FetchHarness h(milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.Fetch(UrlAt(listener)));
    // The lower bound shows that the limit ended the connect, and not an immediate refusal; 250
    // instead of 300 leaves room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
    EXPECT_EQ(h.ErrorMessages(), Lines{"Connect Error."});
  }
}

TEST(HttpFetchTest, StoreWaitsWhileASessionRuns) {
  FetchHarness h;
  FetchHttpServer server({{OkResponse(FeedRecord("w1", {"Subject: w"}))}});
  // Set before the fetch starts, so the worker finds a session running by the time it wants to
  // store.
  h.form().sessionActive = true;
  h.form().ReceiveURLClick(ReceiveMenuItem{server.Url(), 0});
  ASSERT_TRUE(RunUntilReplied(h, server));
  // Time enough for a worker that did not wait to store the message and end, which the checks
  // below would then show.
  h.RunFor(milliseconds(300));
  // Fetched, not stored: the worker waits, the window still shows it.
  EXPECT_FALSE(h.FetchEnded());
  EXPECT_FALSE(h.MailboxHas("UIDLLIST.DAT"));
  EXPECT_EQ(h.form().StatusPanel(0), "Receiving..");
  h.form().sessionActive = false;
  ASSERT_TRUE(h.RunUntil([&] { return h.FetchEnded(); }));
  EXPECT_EQ(h.MailboxFile("UIDLLIST.DAT"), "w1\r\n");
  // The record has no blank line, so the file is its one line and the closing dot.
  EXPECT_EQ(h.MailboxFile("w1"), "Subject: w\r\n.\r\n");
  EXPECT_EQ(h.MemoWithoutTimes().back(), " 1 Messages.");
  EXPECT_TRUE(h.ErrorMessages().empty());
}

TEST(HttpFetchTest, StopWhileASessionRunsStoresNothing) {
  FetchHarness h;
  FetchHttpServer server({{OkResponse(FeedRecord("w1", {"Subject: w"}))}});
  h.form().sessionActive = true;
  h.form().ReceiveURLClick(ReceiveMenuItem{server.Url(), 0});
  ASSERT_TRUE(RunUntilReplied(h, server));
  h.RunFor(milliseconds(100));
  ASSERT_FALSE(h.FetchEnded());
  h.form().StopReceiving();
  // The session flag stays set, so only the stop can release the waiting worker.
  ASSERT_TRUE(h.RunUntil([&] { return h.FetchEnded(); }, std::chrono::seconds(2)));
  EXPECT_TRUE(h.form().sessionActive);
  EXPECT_FALSE(h.MailboxHas("UIDLLIST.DAT"));
  EXPECT_FALSE(h.MailboxHas("w1"));
  // Unlike a stop during the receive, this one logs no fault: the response had arrived whole. No
  // count line follows either, since nothing was stored.
  EXPECT_TRUE(h.ErrorMessages().empty());
  EXPECT_EQ(h.MemoWithoutTimes(), Lines{" Receiving data from " + server.Url() + " ..."});
  EXPECT_EQ(h.tray, (std::vector<TrayState>{TrayReceiving, TrayNormal}));
  EXPECT_TRUE(h.form().MenuEnabled(MenuItem::ReceiveMenu));
}

TEST(HttpFetchTest, ASecondFetchIsNotStartedWhileOneRuns) {
  FetchHarness h;
  // Held open so the first fetch is still running at the second click; Release below lets it end.
  FetchHttpServer first({{OkResponse(""), /*hold_open=*/true}});
  FetchHttpServer second({{OkResponse("")}});
  h.form().ReceiveURLClick(ReceiveMenuItem{first.Url(), 1});
  THTTPThread* running = h.form().fetchThread;
  ASSERT_NE(running, nullptr);
  h.form().ReceiveURLClick(ReceiveMenuItem{second.Url(), 2});
  // The same pointer means the running worker was neither replaced nor dropped by the second
  // click.
  EXPECT_EQ(h.form().fetchThread, running);
  ASSERT_TRUE(RunUntilReplied(h, first));
  first.Release();
  ASSERT_TRUE(h.RunUntil([&] { return h.FetchEnded(); }));
  EXPECT_EQ(second.Connections(), 0);
  // Two lines also mean that the refused click logs nothing.
  EXPECT_EQ(h.form().Memo().size(), 2u);  // one receiving line, one count line
}

}  // namespace
}  // namespace haldwick
