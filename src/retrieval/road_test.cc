/*
 * Walks one fetch from the URL to the last record and says what each step found. Run chains the
 * steps, and the first that fails has already said its reason and its fix through Fail. Each step
 * leaves its result in a member for the next: the target gives the addresses, the addresses the
 * socket, and the socket carries the tunnel, the TLS stream and the request. Exchange then reads
 * the feed with the reader the store uses and compares its ids with the mailbox list and the
 * ledger, but only counts them.
 */
#include "retrieval/road_test.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "mailbox/mailbox.h"
#include "mailbox/string_list.h"
#include "platform/client_socket.h"
#include "platform/error.h"
#include "platform/failure_reason.h"
#include "platform/file.h"
#include "platform/listen_socket.h"
#include "platform/resolver.h"
#include "platform/secure_memory.h"
#include "platform/socket_address.h"
#include "platform/tls.h"
#include "retrieval/feed_body.h"
#include "retrieval/feed_cursors.h"
#include "retrieval/feed_format.h"
#include "retrieval/feed_reader.h"
#include "retrieval/http_request.h"
#include "retrieval/proxy_tunnel.h"
#include "retrieval/response_header.h"
#include "retrieval/unique_uidl.h"
#include "retrieval/uidl_ledger.h"
#include "retrieval/url_rules.h"

namespace haldwick {
namespace {

// Good for one Run. It keeps references to the caller's arguments, so it must not outlive them.
class Road {
 public:
  Road(const std::string& url, const FetchSettings& settings, const std::string& app_dir,
       const std::string& mail_box_dir, const FetchTiming& timing,
       const std::function<void(const std::string&)>& say)
      : url_(url),
        settings_(settings),
        app_dir_(app_dir),
        mail_box_dir_(mail_box_dir),
        timing_(timing),
        say_(say) {}

  bool Run() {
    start_ = std::chrono::steady_clock::now();
    // The order is fixed: each step uses members that the ones before it filled, and && skips the
    // rest after a failure.
    const bool good = Target() && Resolve() && Connect() && Tunnel() && Tls() && Exchange();
    // The request carries the code and perhaps the proxy password. As a member it outlives each
    // return in Exchange, so this one wipe covers a failed step as well as a good one.
    Wipe(request_);
    say_(good ? "Result: the feed is good." : "Result: the feed cannot be fetched; see the fix above.");
    return good;
  }

 private:
  static void Wipe(std::string& s) {
    // Before clear(), which sets the size to zero and would leave nothing to overwrite.
    WipeBytes(s.data(), s.size());
    s.clear();
  }

  // Returns false so that a step can explain itself and end in one return statement.
  bool Fail(const std::string& what, const std::string& fix) {
    say_("  FAILED: " + what);
    say_("  Fix: " + fix);
    return false;
  }

  // The end that the socket connects to: the proxy when one is used, otherwise the server itself,
  // which is why Target also prints it for the direct route.
  std::string Proxy() const { return JoinHostPort(target_.ConnectHost, target_.ConnectPort); }

  bool Target() {
    say_("URL: " + url_);
    // The parser can report several faults at once; they are joined with blanks into one line, so
    // the user sees them together.
    const FetchTargetResult result =
        ParseFetchTarget(url_, settings_.UseProxy, settings_.Proxy, settings_.proxyport);
    if (!result.ok) {
      std::string faults;
      for (const char* fault : result.faults) faults += std::string(faults.empty() ? "" : " ") + fault;
      return Fail("the URL cannot be used (" + faults + ")",
                  "write it as http://host/path or https://host/path, the scheme in small letters");
    }
    target_ = result.target;
    if (settings_.UseProxy) {
      say_("Route: through the proxy " + Proxy() + (target_.Tls ? ", in a CONNECT tunnel" : ""));
    } else {
      say_("Route: directly to " + Proxy());
    }
    return true;
  }

  bool Resolve() {
    // Must come before the cast below: 65616 would turn into port 80 and the test would go to the
    // wrong service.
    if (!IsTcpPort(target_.ConnectPort)) {
      return Fail("the proxy port " + std::to_string(target_.ConnectPort) + " is not a TCP port",
                  "set proxyport (1 to 65535) in Preferences");
    }
    if (!ResolveAddresses(target_.ConnectHost, static_cast<std::uint16_t>(target_.ConnectPort),
                          &addresses_)) {
      return Fail("the name " + target_.ConnectHost + " gave no address (" +
                      LastSystemFailure().text + ")",
                  settings_.UseProxy ? "check Proxy in Preferences" : "check the host in the URL");
    }
    std::string list;
    for (const SocketAddress& a : addresses_) list += (list.empty() ? "" : ", ") + AddressText(a);
    say_("Addresses of " + target_.ConnectHost + ": " + list);
    return true;
  }

  // Tries the addresses in their order, one per call, so that each failure is told with its own
  // reason. The first that answers is kept in answered_ for SpeaksTls. A socket that cannot be
  // made ends the test, without a try at the next address.
  bool Connect() {
    for (const SocketAddress& a : addresses_) {
      socket_.Close();
      if (!socket_.Open(a.ipv6, timing_.stall_limit)) {
        return Fail("no socket could be made (" + LastSystemFailure().text + ")",
                    "the system refuses network access to this program");
      }
      // Set again for each new socket, but counted from the start of the run: slow addresses use
      // up the same allowance as the steps after them.
      socket_.SetDeadline(start_ + timing_.overall_limit);
      // Brackets keep the colons of an IPv6 address apart from the one before the port, as in
      // "[::1]:443".
      const std::string where = a.ipv6 ? "[" + AddressText(a) + "]" : AddressText(a);
      if (socket_.Connect({a})) {
        answered_ = a;
        say_("Connected to " + where + ":" + std::to_string(target_.ConnectPort) +
             (settings_.UseProxy ? " (the proxy)" : ""));
        return true;
      }
      say_("  " + where + ":" + std::to_string(target_.ConnectPort) + " did not answer (" +
           LastSystemFailure().text + ")");
    }
    return Fail("no address answered",
                settings_.UseProxy ? "check Proxy and proxyport in Preferences, and that the "
                                     "proxy runs"
                                   : "check the host and port in the URL, and that the server "
                                     "runs; a firewall may be in the way");
  }

  bool Tunnel() {
    if (!target_.Tls || !settings_.UseProxy) return true;
    std::string authorization = ProxyAuthorization(settings_.ProxyUser, settings_.ProxyPass);
    std::string connect = BuildConnectRequest(target_.PeerHost, target_.PeerPort, authorization);
    const bool sent = socket_.Send(connect);
    // Both strings hold the proxy password, so they are wiped before the result of the send can
    // end the step.
    Wipe(connect);
    Wipe(authorization);
    if (!sent) return Fail("the CONNECT request could not be sent", "check the proxy");
    std::string reply;
    // Read byte by byte because whatever follows the empty line belongs to TLS: a larger read
    // could take bytes that the TlsStream on this socket then misses. A close, a failure or the
    // size limit also ends the loop, and the reply is judged as far as it came.
    while (!reply.ends_with("\r\n\r\n") && reply.size() < kMaxProxyReplyBytes) {
      char c;
      if (socket_.Receive(&c, 1) <= 0) break;
      reply += c;
    }
    const std::string status(StatusLine(reply));
    // The length test guards substr, which throws when the reply has fewer than 9 bytes.
    if (ProxyWantsAuthentication(reply) || (reply.size() >= 12 && reply.substr(9, 3) == "401")) {
      return Fail("the proxy answered " + status,
                  ProxyAuthReason(Proxy(), !settings_.ProxyUser.empty()));
    }
    if (!ProxyTunnelOpened(reply)) {
      return Fail("the proxy gave no tunnel to " + JoinHostPort(target_.PeerHost, target_.PeerPort) +
                      " (" + (status.empty() ? "no answer" : status) + ")",
                  "the proxy may not allow CONNECT to this port; ask its administrator");
    }
    say_("Tunnel: the proxy opened it to " + JoinHostPort(target_.PeerHost, target_.PeerPort));
    return true;
  }

  bool Tls() {
    if (!target_.Tls) return true;
    std::string reason;
    context_ = TlsContext::ForClient(settings_.CAFile, &reason);
    if (context_ == nullptr) {
      return Fail("the trusted certificates cannot be read (" + reason + ")",
                  "set CAFile to a readable PEM file, or leave it empty");
    }
    tls_ = std::make_unique<TlsStream>(*context_, socket_, timing_.stall_limit);
    // The handshake is with the server of the URL, also inside a tunnel, so the certificate has to
    // name that host and not the proxy.
    const TlsHandshake done = tls_->Connect(target_.PeerHost);
    // Told before the result is judged, so that the user also sees the subject, issuer and expiry
    // of a certificate that was refused.
    const TlsPeerSummary peer = tls_->PeerSummary();
    if (!peer.protocol.empty()) say_("TLS: " + peer.protocol + ", cipher " + peer.cipher);
    if (!peer.subject.empty()) {
      say_("Certificate: subject " + peer.subject);
      say_("  issuer " + peer.issuer);
      if (peer.has_expiry) {
        // A negative count is turned round for the text: -3 reads "expired 3 days ago".
        say_(peer.days_left >= 0 ? "  expires in " + std::to_string(peer.days_left) + " days"
                                 : "  expired " + std::to_string(-peer.days_left) + " days ago");
      }
    }
    switch (done) {
      case TlsHandshake::kDone:
        say_("  accepted: it names " + target_.PeerHost + " and its chain is trusted");
        return true;
      case TlsHandshake::kCertificate:
        return Fail("the certificate was not accepted (" + tls_->reason() + ")",
                    "for a server with its own CA or a self-signed certificate, set CAFile to "
                    "that certificate's PEM file; for a name mismatch, use the name the "
                    "certificate gives in the URL");
      case TlsHandshake::kFailed:
        break;
    }
    return Fail("the TLS handshake failed (" + tls_->reason() + ")",
                "the server may not speak TLS on this port: check the port, or use http://");
  }

  // Whether the server that answered begins a TLS handshake on a second
  // connection: a TLS port drops a plain request without a word.
  bool SpeaksTls() {
    // A connection of its own, since the first has already carried a plain request. It shares the
    // overall deadline, and a probe that cannot connect counts as no TLS.
    StreamSocket probe;
    if (!probe.Open(answered_.ipv6, timing_.stall_limit)) return false;
    probe.SetDeadline(start_ + timing_.overall_limit);
    if (!probe.Connect({answered_})) return false;
    std::string reason;
    std::unique_ptr<TlsContext> context = TlsContext::ForClient("", &reason);
    if (context == nullptr) return false;
    bool tls = false;
    {
      TlsStream stream(*context, probe, timing_.stall_limit);
      // Trust does not matter here: a refused certificate proves TLS as well as an accepted one,
      // and so does a subject seen before the handshake failed.
      tls = stream.Connect(target_.ConnectHost) != TlsHandshake::kFailed ||
            !stream.PeerSummary().subject.empty();
    }
    // The inner block has ended the stream by now, so it never outlives the connection it uses.
    probe.Close();
    return tls;
  }

  // Sends the request, explains an answer that is not a usable 200, then reads the records. The
  // checks run from the most telling cause to the most general, so a new one must go before any
  // check that would also catch its case.
  bool Exchange() {
    // What an earlier response offered for this URL decides what is asked for now; with
    // FeedExtensions off the request is for the plain feed.
    const FeedOffer asked = settings_.FeedExtensions ? LoadFeedOffer(app_dir_, url_) : FeedOffer{};
    // Only for a plain request that the proxy itself reads. In a tunnel the password went with
    // CONNECT, and sending it here would hand it to the web server.
    std::string authorization = settings_.UseProxy && !target_.Tls
                                    ? ProxyAuthorization(settings_.ProxyUser, settings_.ProxyPass)
                                    : "";
    request_ = BuildRequest(target_.Resource, target_.HostPort, settings_.Code,
                            asked.cursor ? asked.token : "", asked.gzip, authorization);
    Wipe(authorization);
    Connection& stream = tls_ ? static_cast<Connection&>(*tls_) : socket_;
    if (!stream.SendAll(request_)) {
      return Fail("the request could not be sent (" +
                      (tls_ ? tls_->reason() : LastSystemFailure().text) + ")",
                  "the server closed the connection; try again, or check the URL");
    }
    std::string asked_for;
    if (asked.cursor) asked_for += " only what came after its last cursor;";
    if (asked.gzip) asked_for += " a gzip body;";
    // Each part ends in a semicolon and the last one is cut off: " a gzip body;" becomes ", asking
    // for a gzip body".
    say_("Request sent (" + std::to_string(request_.size()) + " bytes)" +
         (asked_for.empty() ? "" : ", asking for" + asked_for.substr(0, asked_for.size() - 1)));

    std::string first;  // the first bytes, to tell a TLS server from an HTTP one
    // The reads are nested: the feed reader pulls from the counter below, that from this body, and
    // the body from the TLS stream or the bare socket.
    FeedBodyReceive body(
        [&](char* buffer, std::size_t size) -> long {
          const long n = tls_ ? tls_->Receive(buffer, size, timing_.stall_limit)
                              : socket_.Receive(buffer, size);
          // Filled until it has eight bytes; the block that gets it there goes in whole.
          if (n > 0 && first.size() < 8) first.append(buffer, static_cast<std::size_t>(n));
          // An end without the TLS close alert is passed on as a plain close, not as a failed
          // receive.
          return n == TlsStream::kEndedWithoutAlert ? 0 : n;
        },
        asked.gzip);
    std::uint64_t plain_bytes = 0;
    FeedReader feed([&](char* buffer, std::size_t size) -> long {
      const long n = body(buffer, size);
      if (n > 0) plain_bytes += static_cast<std::uint64_t>(n);
      return n;
    });
    std::string fault;
    // A fault is only noted here, because the checks that follow may find a plainer cause, such as
    // a TLS answer to a plain request.
    try {
      feed.StripHeader();
    } catch (const MError& e) {
      fault = e.what();
    }
    const std::string_view header = body.header();
    // A TLS record starts with its type, 0x15 for an alert or 0x16 for a handshake, while an HTTP
    // answer starts with a letter.
    if (!target_.Tls && !first.empty() && (first[0] == '\x15' || first[0] == '\x16')) {
      return Fail("the answer is TLS, not HTTP", "the server speaks TLS on this port: use https://");
    }
    // SpeaksTls stands last because it costs a second connection. With a proxy it is left out:
    // answered_ is then the proxy, not the server.
    if (header.empty() && first.empty() && !target_.Tls && !settings_.UseProxy && SpeaksTls()) {
      return Fail("the server closed the connection without an answer, and it answers TLS",
                  "the server speaks TLS on this port: use https://");
    }
    if (header.empty()) {
      return Fail(first.empty() ? "the server closed the connection without an answer"
                                : "the answer has no HTTP header" +
                                      (body.reason().empty() ? "" : " (" + body.reason() + ")"),
                  "check that the URL names the mail CGI");
    }
    say_("Status: " + std::string(StatusLine(header)));
    // "HTTP/1.1 404" gives "404". A header too short for a code gives an empty one, which is
    // handled as not 200.
    const std::string code(header.size() >= 12 ? header.substr(9, 3) : "");
    if (code != "200") {
      const std::string https = HttpsRedirectOf(url_, header);
      if (!https.empty()) return Fail("the server redirects to " + https, "put that https:// URL into the URL list");
      // A 407 is put down to the proxy only when the proxy read the request itself; inside a
      // tunnel the answer comes from the server.
      if (settings_.UseProxy && !target_.Tls && code == "407") {
        return Fail("the proxy wants a user name and password",
                    ProxyAuthReason(Proxy(), !settings_.ProxyUser.empty()));
      }
      if (code == "401" || code == "403") {
        return Fail("the CGI refused the code (" + code + ")", "check Code in Preferences");
      }
      return Fail("the status is not 200", code == "404" ? "check the path in the URL"
                                                         : "see the web server's error log");
    }
    say_("  accepted: the CGI took the code");
    // What this response offers, which may differ from what was asked for. It is only told, not
    // saved.
    const FeedOffer offer = FeedOfferOf(header);
    std::string offered;
    if (offer.cursor) offered += "cursor";
    if (offer.gzip) offered += offered.empty() ? "gzip" : ", gzip";
    say_("Extensions offered: " + (offered.empty() ? std::string("none") : offered) +
         (body.gzip() ? "; the body came gzip-compressed" : ""));

    // Read-only: what a store would count as known.
    MStringList listed;
    const std::string uidl_path = JoinPath(mail_box_dir_, kUidlListName);
    if (FileExists(uidl_path)) listed.LoadFromFile(uidl_path);
    const KnownUidls known(listed.Strings);
    UidlLedger ledger(app_dir_);
    // An unreadable ledger does not end the test, just as the store goes on without it.
    try {
      ledger.Load();
    } catch (const MError&) {
    }
    long records = 0;
    long fresh = 0;
    for (;;) {
      std::string_view record;
      // A fault in reading ends the loop, since the place of the next record is then unknown; an
      // empty record is the regular end.
      try {
        record = feed.NextMailRecord();
      } catch (const MError& e) {
        fault = e.what();
        break;
      }
      if (record.empty()) break;
      ++records;
      // A bad UIDL costs only its own record, as in the store: it counts in `records` but not in
      // `fresh`, and reading goes on. The last such fault is the one reported.
      try {
        const std::string_view uidl = TakeUidl(record);
        // Neither list changes here, so a new UIDL that comes twice counts twice; the store would
        // likewise keep both under distinct ids.
        if (!known.Contains(uidl) && !ledger.Contains(uidl)) ++fresh;
      } catch (const MError& e) {
        fault = e.what();
      }
    }
    // The reader's own fault goes first; the body's reason is used only when the reader noticed
    // nothing.
    if (fault.empty() && !body.reason().empty()) fault = body.reason();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char time_text[32];
    std::snprintf(time_text, sizeof(time_text), "%.2f", seconds);
    say_("Records: " + std::to_string(records) + ", new: " + std::to_string(fresh));
    say_("Bytes: " + std::to_string(body.wire_bytes()) + " received, " +
         std::to_string(plain_bytes) + " after inflating; time " + time_text + " s");
    // Judged after the totals are said, so the user also learns how far a damaged feed could be
    // read.
    if (!fault.empty()) {
      return Fail("the feed has a fault (" + fault + ")",
                  "the URL may name something other than the mail CGI, or the CGI's output is "
                  "damaged: check it with curl, as cgi/README.md shows");
    }
    return true;
  }

  const std::string& url_;
  const FetchSettings& settings_;
  const std::string& app_dir_;
  const std::string& mail_box_dir_;
  const FetchTiming& timing_;
  const std::function<void(const std::string&)>& say_;
  std::chrono::steady_clock::time_point start_;
  FetchTarget target_;
  std::vector<SocketAddress> addresses_;
  SocketAddress answered_{};
  // The order matters: members are destroyed in reverse, so tls_ goes before the context and the
  // socket it was built on.
  StreamSocket socket_;
  std::unique_ptr<TlsContext> context_;
  std::unique_ptr<TlsStream> tls_;
  std::string request_;
};

}  // namespace

bool TestRoad(const std::string& url, const FetchSettings& settings, const std::string& app_dir,
              const std::string& mail_box_dir, const FetchTiming& timing,
              const std::function<void(const std::string&)>& say) {
  StartSocketUse();
  // The Road is a temporary that is gone at the end of this statement, so its sockets and TLS
  // stream are released before EndSocketUse.
  const bool good = Road(url, settings, app_dir, mail_box_dir, timing, say).Run();
  EndSocketUse();
  return good;
}

}  // namespace haldwick
