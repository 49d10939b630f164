/*
 * Prints the help text in one pass, setting the wording that differs by system between blocks that
 * are the same on each. That wording comes from kSystemUsage, of which a program must link exactly
 * one definition. fputs adds no line break of its own, so the pieces meet just as their strings
 * end and begin: trimming or moving one changes the layout of its neighbours.
 */
#include "daemon/usage.h"

namespace haldwick {

// The caller picks the stream and keeps it; nothing here flushes or closes it.
void PrintUsage(std::FILE* to) {
  std::fputs(kSystemUsage.synopsis, to);
  // The leading line break leaves a blank line after the synopsis, which ends its own last line.
  // fputs takes the text as it is, so a percent sign needs no doubling here.
  std::fputs(
      "\n"
      "Serves the Haldwick mailbox over POP3, fetches mail from the URLs of\n"
      "URLLIST.DAT (at start-up and every interval minutes when the timer is on)\n"
      "and writes the activity log to standard output.\n"
      "--receive-once fetches from every URL once, without a POP3 server, and\n"
      "exits: 0, or 1 when any fetch failed.\n"
      "https:// URLs are verified against the system's trust store, or against\n"
      "the PEM file that CAFile (section [Haldwick] of Haldwick.INI) names.\n"
      "--test-url URL (or N, the Nth line of URLLIST.DAT) fetches once, stores\n"
      "nothing and writes no file, and tells each step: the addresses and which\n"
      "answered, directly or through the proxy, TLS and the certificate, the\n"
      "status, the records and how many are new, the feed extensions offered,\n"
      "bytes and time, and for a failing step the fix. Exits 0 when the feed is\n"
      "good, 1 otherwise.\n"
      "--check reports, changing nothing, what a crash or a hand edit left in\n"
      "the mailbox: list entries whose file is missing, lists of different\n"
      "lengths, unlisted files, ids the ledger UIDLLEDGER.DAT lacks, and leftover\n"
      "spool, journal or working files. With --repair it also fixes them: drops\n"
      "the entries whose file is gone, moves unlisted files into\n"
      "MailBox2/lost+found/, completes or undoes an interrupted commit, and\n"
      "prints each action. Exits 0 when everything is sound, 1 when faults were\n"
      "found (and, with --repair, fixed) or another instance uses DIR, 2 on bad\n"
      "arguments.\n"
      "DIR is the application directory: it holds Haldwick.INI,\n"
      "URLLIST.DAT, HOSTLIST.DAT, ERROR_LOG.TXT and the mailbox MailBox2.\n",
      to);
  // Follows the lines that explain DIR, as it tells which directory is taken without --home.
  std::fputs(kSystemUsage.home, to);
  // The defaults are written out by hand, not read from the settings code, so a changed default
  // has to be changed here too.
  std::fputs(
      "Haldwick.INI [Haldwick] MaxFeedMB (default 2048) is the largest response\n"
      "a fetch takes, in MiB; a larger one is refused and nothing is stored.\n"
      "Haldwick.INI [Haldwick] FeedExtensions (default 1) asks a CGI that offers\n"
      "them for only what is new since its cursor (kept in FEEDCURSORS.DAT) and\n"
      "for gzip; 0 sends the plain request to every URL.\n"
      "Haldwick.INI [Proxy] ProxyUser and ProxyPass (encrypted like PASS) answer a\n"
      "proxy that asks for a password (Basic authentication, to the proxy only).\n"
      "POP3 over TLS, Haldwick.INI [Haldwick]: UseTLS (default 1) offers STLS on\n"
      "Port; TLSPort (default 0 = off, e.g. 1995) is a POP3S port; RequireTLS\n"
      "(default 0) makes a client not on 127.0.0.1 or ::1 use TLS before USER;\n"
      "TLSCert and TLSKey name PEM files of the server's certificate and key\n"
      "(both empty: the self-made POP3-cert.pem and POP3-key.pem in DIR, made at\n"
      "the first start). Each start logs the certificate's SHA-256 fingerprint.\n"
      "IMAP, Haldwick.INI [Haldwick]: IMAPPort (default 1143; 0 = off) serves\n"
      "INBOX over IMAP with the POP3 users, hosts and TLS (STARTTLS, RequireTLS);\n"
      "IMAPSPort (default 0 = off, e.g. 1993) is an IMAPS port, TLS from the\n"
      "first byte, with the same certificate.\n"
      "\n",
      to);
  std::fputs(kSystemUsage.requests, to);
  // Has no full stop because crash_step goes on with the same sentence.
  std::fputs("For crash tests only: HALDWICK_CRASH_AT_FILE_STEP=N in the environment\n", to);
  std::fputs(kSystemUsage.crash_step, to);
}

}  // namespace haldwick
