"""Real IMAP clients driven headless against any IMAP server on
127.0.0.1:PORT, with their certificate checks on: python's imaplib, curl's
imap://, mbsync (isync), offlineimap3, NeoMutt and Thunderbird. Each driver
fetches the INBOX into a folder of the test's own and returns what it got, as
Message(data, flags); and offers the changes the client can make (mark read,
flag, mark deleted and expunge; for the synchronisers, a change made locally
and synced up).

The server is described by an ImapAccount: port, user, password, security
("plain", "starttls" or "imaps") and the CA file that the client trusts.
Every client run is bounded by CLIENT_TIMEOUT and gets HOME in the test's
directory, so no user configuration is read.

Line ends: imaplib, curl and Thunderbird keep a message as the server sends
it (CR LF). mbsync, offlineimap and NeoMutt store it with LF ends; lf_form()
gives what such a client must have stored.
"""

import collections
import email.parser
import email.policy
import fcntl
import imaplib
import json
import os
import re
import select
import signal
import socket
import ssl
import struct
import subprocess
import termios
import time

from servers import free_port

CLIENT_TIMEOUT = 60.0  # seconds for one run of an IMAP client

SECURITIES = ("plain", "starttls", "imaps")

# The system flags, by the letter a Maildir file name gives them.
MAILDIR_FLAGS = {"D": "\\Draft", "F": "\\Flagged", "R": "\\Answered", "S": "\\Seen",
                 "T": "\\Deleted"}
LETTER_OF_FLAG = {flag: letter for letter, flag in MAILDIR_FLAGS.items()}

ImapAccount = collections.namedtuple(
    "ImapAccount", "port user password security ca_file host", defaults=("127.0.0.1",))

# data: the message's bytes; flags: a frozenset of IMAP flag names
# ("\\Seen", ...); uid: the server's UID where the client tells it; path:
# the client's file of it where it has one.
Message = collections.namedtuple("Message", "data flags uid path", defaults=(None, None))


class ClientError(AssertionError):
    """A client run that failed; its text holds the client's output."""


def lf_form(data):
    """`data` with every CR LF as LF: what a client that stores messages with
    LF ends must have stored."""
    return data.replace(b"\r\n", b"\n")


def message_id(data):
    """The Message-ID header's value of a message, without its brackets."""
    headers = email.parser.BytesHeaderParser(policy=email.policy.compat32).parsebytes(data)
    return (headers.get("Message-ID") or "").strip().strip("<>")


def tail(output, size=4000):
    """The end of a client's output, for a failure's text."""
    return output if output is None or len(output) <= size else b"..." + output[-size:]


def run(args, work, what, timeout=CLIENT_TIMEOUT, env=None):
    """Runs a client with HOME in `work`; its standard output, or
    ClientError with what it printed."""
    try:
        done = subprocess.run(args, capture_output=True, timeout=timeout,
                              stdin=subprocess.DEVNULL,
                              env=dict(os.environ, HOME=work, **(env or {})))
    except subprocess.TimeoutExpired as e:
        raise ClientError("%s did not end within %d s: %r %r"
                          % (what, timeout, tail(e.stdout), tail(e.stderr))) from None
    if done.returncode != 0:
        raise ClientError("%s failed (%d): %r %r" % (what, done.returncode, tail(done.stdout),
                                                      tail(done.stderr)))
    return done.stdout


def _write(path, text, mode=0o600):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


# Maildir folders, as mbsync, offlineimap, NeoMutt and Thunderbird keep them.

def maildir_flags(name):
    info = name.rsplit(":2,", 1)[1] if ":2," in name else ""
    return frozenset(MAILDIR_FLAGS[c] for c in info if c in MAILDIR_FLAGS)


def read_maildir(folder):
    """The messages of a Maildir folder (cur and new), in file name order,
    with the flags of their names."""
    found = []
    for sub in ("cur", "new"):
        directory = os.path.join(folder, sub)
        if not os.path.isdir(directory):
            continue
        for name in sorted(os.listdir(directory)):
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                data = f.read()
            uid = re.search(r",U=(\d+)", name)
            found.append(Message(data, maildir_flags(name),
                                 int(uid.group(1)) if uid else None, path))
    return found


def set_maildir_flags(path, flags):
    """Renames a Maildir message (in cur or new) so that it carries exactly
    `flags`, into cur; the new path."""
    directory, name = os.path.split(path)
    base = name.rsplit(":2,", 1)[0]
    info = "".join(sorted(LETTER_OF_FLAG[f] for f in flags))
    target = os.path.join(os.path.dirname(directory), "cur", base + ":2," + info)
    os.rename(path, target)
    return target


def add_to_maildir(folder, data, flags=frozenset()):
    """Delivers `data` into a Maildir folder as a new local message; its path."""
    name = "%d.M%dP%d.haldwick-test" % (time.time(), time.monotonic_ns(), os.getpid())
    for sub in ("tmp", "cur", "new"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    temp = os.path.join(folder, "tmp", name)
    with open(temp, "wb") as f:
        f.write(data)
    info = "".join(sorted(LETTER_OF_FLAG[f] for f in flags))
    target = os.path.join(folder, "cur", name + ":2," + info)
    os.rename(temp, target)
    return target


# python's imaplib.

def imaplib_connect(account):
    """An imaplib client logged in to the account's server, with TLS as the
    account asks, verifying the certificate against its CA."""
    context = ssl.create_default_context(cafile=account.ca_file)
    if account.security == "imaps":
        client = imaplib.IMAP4_SSL(account.host, account.port, ssl_context=context,
                                   timeout=CLIENT_TIMEOUT)
    else:
        client = imaplib.IMAP4(account.host, account.port, timeout=CLIENT_TIMEOUT)
        if account.security == "starttls":
            client.starttls(context)
    try:
        client.login(account.user, account.password)
    except BaseException:
        client.shutdown()
        raise
    return client


def _ok(reply, what):
    kind, data = reply
    if kind != "OK":
        raise ClientError("%s: %s %r" % (what, kind, data))
    return data


def _parse_flags(text):
    match = re.search(rb"FLAGS \(([^)]*)\)", text)
    return frozenset(match.group(1).decode().split()) - {"\\Recent"} if match else frozenset()


def imaplib_fetch(account):
    """Every INBOX message by UID FETCH (UID FLAGS BODY.PEEK[]), which
    changes no flag."""
    client = imaplib_connect(account)
    try:
        _ok(client.select("INBOX"), "SELECT INBOX")
        data = _ok(client.uid("FETCH", "1:*", "(UID FLAGS BODY.PEEK[])"), "UID FETCH")
        found = []
        for item in data:
            if not isinstance(item, tuple):
                continue
            head, body = item
            uid = re.search(rb"UID (\d+)", head)
            # FLAGS may come before or after the literal.
            found.append(Message(body, _parse_flags(head), int(uid.group(1))))
        return found
    finally:
        client.logout()


def imaplib_append(account, data, flags=()):
    """APPENDs `data` to the INBOX with `flags`; the server's answer."""
    client = imaplib_connect(account)
    try:
        return _ok(client.append("INBOX", "(%s)" % " ".join(flags) if flags else None, None,
                                 data), "APPEND")
    finally:
        client.logout()


def imaplib_store(account, uid, change, flags):
    """UID STORE uid `change` (flags), change being "+FLAGS", "-FLAGS" or
    "FLAGS"."""
    client = imaplib_connect(account)
    try:
        _ok(client.select("INBOX"), "SELECT INBOX")
        _ok(client.uid("STORE", str(uid), change, "(%s)" % " ".join(flags)), "UID STORE")
    finally:
        client.logout()


def imaplib_expunge(account):
    client = imaplib_connect(account)
    try:
        _ok(client.select("INBOX"), "SELECT INBOX")
        return _ok(client.expunge(), "EXPUNGE")
    finally:
        client.logout()


# curl's imap:// and imaps://.

def _curl(account, work, path, *more):
    scheme = "imaps" if account.security == "imaps" else "imap"
    args = ["curl", "-sS", "--max-time", str(int(CLIENT_TIMEOUT)), "--cacert", account.ca_file,
            "-u", "%s:%s" % (account.user, account.password)]
    if account.security == "starttls":
        args.append("--ssl-reqd")
    return run(args + ["%s://%s:%d/%s" % (scheme, account.host, account.port, path), *more],
               work, "curl")


def curl_command(account, work, command):
    """One IMAP command in the selected INBOX (curl -X); the untagged
    responses curl printed."""
    return _curl(account, work, "INBOX", "-X", command)


def curl_fetch(account, work):
    """Every INBOX message: the UIDs from UID SEARCH ALL, each message by its
    UID (curl sends UID FETCH n BODY[], which sets \\Seen), then every
    message's flags."""
    uids = [int(u) for line in curl_command(account, work, "UID SEARCH ALL").splitlines()
            if line.startswith(b"* SEARCH") for u in line.split()[2:]]
    bodies = [(uid, _curl(account, work, "INBOX;UID=%d" % uid)) for uid in uids]
    flags = {}
    if uids:
        for line in curl_command(account, work, "UID FETCH 1:* (UID FLAGS)").splitlines():
            uid = re.search(rb"UID (\d+)", line)
            if uid:
                flags[int(uid.group(1))] = _parse_flags(line)
    return [Message(body, flags.get(uid), uid) for uid, body in bodies]


def curl_store(account, work, uid, change, flags):
    curl_command(account, work, "UID STORE %d %s (%s)" % (uid, change, " ".join(flags)))


def curl_expunge(account, work):
    curl_command(account, work, "EXPUNGE")


# mbsync (isync).

def dns_host(account):
    """The host name for a client that matches a certificate against its
    DNS names only, never an IP address (mbsync 1.4, offlineimap3): 127.0.0.1
    is named localhost, which must resolve to it, and which the server's
    certificate must name."""
    return "localhost" if account.host == "127.0.0.1" else account.host


def without_tuid(data):
    """A message without the first X-TUID header line of its header."""
    end = data.find(b"\n\n")
    header = data if end < 0 else data[:end + 1]
    match = re.search(rb"(?m)^X-TUID: [^\n]*\n", header)
    return data if match is None else data[:match.start()] + data[match.end():]


class Mbsync:
    """mbsync with a generated configuration between the server's INBOX and
    the Maildir folder self.inbox, state kept in the folder. sync() runs it
    (both ways by default) and returns the folder's messages."""

    def __init__(self, account, work):
        self.work = work
        os.makedirs(work, exist_ok=True)
        self.inbox = os.path.join(work, "mbsync-mail", "INBOX")
        os.makedirs(os.path.dirname(self.inbox), exist_ok=True)
        self.rc = os.path.join(work, "mbsyncrc")
        ssl_type = {"plain": "None", "starttls": "STARTTLS", "imaps": "IMAPS"}[account.security]
        _write(self.rc,
               "IMAPAccount server\nHost %s\nPort %d\nUser %s\nPass \"%s\"\n"
               "SSLType %s\nCertificateFile %s\nTimeout 20\n"
               # Without TLS only an explicit LOGIN is allowed.
               "%s\n\n"
               "IMAPStore far\nAccount server\n\n"
               "MaildirStore near\nPath %s/\nInbox %s\n\n"
               "Channel inbox\nFar :far:INBOX\nNear :near:INBOX\nCreate Near\n"
               "Sync All\nExpunge Both\nSyncState *\n"
               % (dns_host(account), account.port, account.user, account.password, ssl_type,
                  account.ca_file, "AuthMechs LOGIN" if account.security == "plain" else "",
                  os.path.dirname(self.inbox), self.inbox))

    def sync(self, *options):
        """mbsync -c RC [OPTIONS] -a (options such as "--pull" or "--push"
        narrow it); the local messages afterwards."""
        run(["mbsync", "-c", self.rc, "-q", *options, "-a"], self.work, "mbsync")
        return self.messages()

    def messages(self):
        """The local messages, each without the X-TUID header that mbsync
        writes into the header of every message it downloads (its own mark
        to find the copy again)."""
        return [m._replace(data=without_tuid(m.data)) for m in read_maildir(self.inbox)]

    def add(self, data, flags=frozenset()):
        """A local new message, for the next sync to upload."""
        return add_to_maildir(self.inbox, data, flags)


# offlineimap3.

class OfflineImap:
    """offlineimap with a generated configuration: the server's INBOX into
    the Maildir folder self.inbox, one-shot and quiet. sync() runs it (both
    ways) and returns the folder's messages."""

    # Its STARTTLS checks no certificate at all (it passes no CA to the
    # handshake), so it is driven over plain IMAP or implicit TLS only.
    SECURITIES = ("plain", "imaps")

    def __init__(self, account, work):
        if account.security not in self.SECURITIES:
            raise ValueError("offlineimap verifies no certificate after STARTTLS; "
                             "use plain or imaps")
        self.work = work
        os.makedirs(work, exist_ok=True)
        mail = os.path.join(work, "offlineimap-mail")
        self.inbox = os.path.join(mail, "INBOX")
        self.rc = os.path.join(work, "offlineimaprc")
        tls = {"plain": ("no", "no"), "imaps": ("yes", "no")}[account.security]
        _write(self.rc,
               "[general]\naccounts = server\nmetadata = %s\n\n"
               "[Account server]\nlocalrepository = local\nremoterepository = far\n\n"
               "[Repository local]\ntype = Maildir\nlocalfolders = %s\n\n"
               "[Repository far]\ntype = IMAP\nremotehost = %s\nremoteport = %d\n"
               "remoteuser = %s\nremotepass = %s\nssl = %s\nstarttls = %s\n"
               "sslcacertfile = %s\nfolderfilter = lambda name: name == 'INBOX'\n"
               "timeout = 20\nmaxconnections = 1\n"
               % (os.path.join(work, "offlineimap-state"), mail, dns_host(account), account.port,
                  account.user, account.password, tls[0], tls[1], account.ca_file))

    def sync(self):
        run(["offlineimap", "-c", self.rc, "-o", "-u", "quiet"], self.work, "offlineimap")
        return self.messages()

    def messages(self):
        return read_maildir(self.inbox)

    def add(self, data, flags=frozenset()):
        return add_to_maildir(self.inbox, data, flags)


# NeoMutt.

def _mutt_quote(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


class NeoMutt:
    """NeoMutt, its system and user configurations ignored (-n -F RC), run in
    a pseudo-terminal of its own with the keys of each task pushed at start,
    ending with <quit>. fetch() copies every INBOX message into the Maildir
    folder self.copies; the other tasks pick messages by Message-ID and
    leave the flags on the server as they leave it."""

    def __init__(self, account, work):
        self.account = account
        self.work = work
        os.makedirs(work, exist_ok=True)
        self.copies = os.path.join(work, "neomutt-copies")
        self.rc = os.path.join(work, "neomuttrc")
        self.log = os.path.join(work, "neomutt-terminal.log")
        force, starttls = {"plain": ("no", "no"), "starttls": ("yes", "yes"),
                           "imaps": ("yes", "no")}[account.security]
        scheme = "imaps" if account.security == "imaps" else "imap"
        self.url = "%s://%s@%s:%d/INBOX" % (scheme, account.user, account.host, account.port)
        _write(self.rc, "\n".join([
            "set imap_user=" + _mutt_quote(account.user),
            "set imap_pass=" + _mutt_quote(account.password),
            "set ssl_ca_certificates_file=" + _mutt_quote(account.ca_file),
            "set certificate_file=" + _mutt_quote(os.path.join(work, "neomutt-certificates")),
            "set ssl_force_tls=%s ssl_starttls=%s" % (force, starttls),
            "set ssl_verify_host=yes ssl_verify_dates=yes",
            "set folder=" + _mutt_quote(work),
            "set mbox_type=Maildir confirmcreate=no confirmappend=no",
            "set sort=unsorted wait_key=no quit=yes move=no mark_old=no beep=no",
            "set header_cache='' message_cachedir='' imap_check_subscribed=no",
            "set pipe_split=yes pipe_decode=no pipe_sep=''",
            "set imap_passive=yes timeout=5 mail_check=60 sleep_time=0",
            ""]))

    def _run(self, keys, delete="yes"):
        """NeoMutt on the INBOX with `keys` pushed, in a pseudo-terminal;
        its exit code must be 0 before CLIENT_TIMEOUT."""
        master, slave = os.openpty()
        try:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 200, 0, 0))
            proc = subprocess.Popen(
                ["neomutt", "-n", "-F", self.rc, "-e", "set delete=" + delete,
                 "-e", "push " + _mutt_quote(keys), "-f", self.url],
                stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                env=dict(os.environ, HOME=self.work, TERM="xterm", LC_ALL="C.UTF-8"))
        finally:
            os.close(slave)
        screen = bytearray()
        rejected = False
        deadline = time.monotonic() + CLIENT_TIMEOUT
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.2)
                if ready:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:  # the terminal's other side has closed
                        chunk = b""
                    if not chunk and proc.poll() is not None:
                        break
                    screen += chunk
                    # A certificate it cannot verify makes it ask the user;
                    # the answer is always (r)eject.
                    if not rejected and b"(r)eject, accept (o)nce" in screen:
                        rejected = True
                        os.write(master, b"r")
                elif proc.poll() is not None:
                    break
        finally:
            os.close(master)
            if proc.poll() is None:
                os.kill(proc.pid, signal.SIGKILL)
            code = proc.wait(10)
            with open(self.log, "ab") as f:
                f.write(bytes(screen))
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][A-Z0-9]|\x1b[=>]", b" ", bytes(screen))
        if rejected:
            raise ClientError("neomutt could not verify the server's certificate (rejected); "
                              "its screen: %r" % text[-3000:])
        if code != 0 or time.monotonic() >= deadline:
            raise ClientError("neomutt failed (%s); its screen: %r" % (code, text[-3000:]))
        return text

    def fetch(self):
        """Every INBOX message as NeoMutt pipes it, undecoded, one by one to
        a script that keeps it as a file (a copy into a folder would add
        Content-Length and Lines headers); and the flags NeoMutt shows for
        it, from a copy of each into the Maildir folder self.copies. Both
        folders are emptied first."""
        piped = os.path.join(self.work, "neomutt-piped")
        for folder in (os.path.join(self.copies, "cur"), os.path.join(self.copies, "new"),
                       os.path.join(self.copies, "tmp"), piped):
            if os.path.isdir(folder):
                for name in os.listdir(folder):
                    os.unlink(os.path.join(folder, name))
        os.makedirs(piped, exist_ok=True)
        keeper = os.path.join(self.work, "neomutt-keep.sh")
        _write(keeper, '#!/bin/sh\nexec cat > "%s/$(date +%%s%%N)-$$"\n' % piped, 0o700)
        self._run("<tag-pattern>~A<enter><tag-prefix><pipe-message>%s<enter>"
                  "<tag-prefix><copy-message>%s<enter><sync-mailbox><quit>"
                  % (keeper, self.copies))
        flags = {message_id(m.data): m.flags for m in read_maildir(self.copies)}
        found = []
        for name in sorted(os.listdir(piped)):
            path = os.path.join(piped, name)
            with open(path, "rb") as f:
                data = f.read()
            found.append(Message(data, flags.get(message_id(data)), None, path))
        return found

    def _on(self, ids, keys, delete="yes"):
        pattern = "|".join("~i '%s'" % re.escape(i) for i in ids)
        self._run("<tag-pattern>%s<enter><tag-prefix>%s<sync-mailbox><quit>"
                  % (pattern, keys), delete)

    def mark_read(self, ids):
        self._on(ids, "<clear-flag>N")

    def flag(self, ids):
        self._on(ids, "<set-flag>!")

    def mark_deleted(self, ids):
        """\\Deleted on the server, without an expunge."""
        self._on(ids, "<delete-message>", delete="no")

    def delete_and_expunge(self, ids):
        self._on(ids, "<delete-message>", delete="yes")


# Thunderbird.

class Marionette:
    """The few commands of Marionette, Firefox's and Thunderbird's remote
    protocol on 127.0.0.1, that the Thunderbird driver needs: JSON messages,
    each prefixed by its length and a colon."""

    def __init__(self, port, timeout):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout)
        self.next_id = 0
        self._receive()  # the greeting

    def _receive(self):
        length = b""
        while not length.endswith(b":"):
            byte = self.sock.recv(1)
            if not byte:
                raise ClientError("Marionette closed the connection")
            length += byte
        size = int(length[:-1])
        data = bytearray()
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise ClientError("Marionette closed the connection")
            data += chunk
        return json.loads(data)

    def call(self, name, params=None):
        self.next_id += 1
        text = json.dumps([0, self.next_id, name, params or {}]).encode()
        self.sock.sendall(b"%d:%s" % (len(text), text))
        while True:
            kind, number, error, result = self._receive()
            if kind == 1 and number == self.next_id:
                break
        if error:
            raise ClientError("Thunderbird: %s failed: %s %s" % (
                name, error.get("error"), error.get("message")))
        return result

    def close(self):
        self.sock.close()


# Runs in Thunderbird's chrome. The account is made on the first call; the
# last argument is Marionette's callback.
THUNDERBIRD_PROLOGUE = r"""
const done = arguments[arguments.length - 1];
const [host, port, user, password, socketType, task, uids] = arguments;
const { MailServices } = ChromeUtils.importESModule("resource:///modules/MailServices.sys.mjs");
function waitUrl(start) {
  return new Promise((resolve, reject) => {
    start({
      OnStartRunningUrl() {},
      OnStopRunningUrl(url, status) {
        if (Components.isSuccessCode(status)) resolve();
        else reject(new Error("IMAP operation failed: 0x" + (status >>> 0).toString(16)));
      },
      QueryInterface: ChromeUtils.generateQI(["nsIUrlListener"]),
    });
  });
}
const FLAGS = [[Ci.nsMsgMessageFlags.Read, "\\Seen"], [Ci.nsMsgMessageFlags.Replied, "\\Answered"],
               [Ci.nsMsgMessageFlags.Marked, "\\Flagged"],
               [Ci.nsMsgMessageFlags.IMAPDeleted, "\\Deleted"]];
(async () => {
  let server = MailServices.accounts.findServer(user, host, "imap");
  if (!server) {
    server = MailServices.accounts.createIncomingServer(user, host, "imap");
    server.port = port;
    server.socketType = socketType;
    server.authMethod = Ci.nsMsgAuthMethod.passwordCleartext;
    server.QueryInterface(Ci.nsIImapIncomingServer).deleteModel =
      Ci.nsMsgImapDeleteModels.IMAPDelete;  // "mark as deleted"
    server.offlineDownload = true;
    const account = MailServices.accounts.createAccount();
    account.incomingServer = server;
  }
  server.password = password;
  let inbox = server.rootFolder.getFolderWithFlags(Ci.nsMsgFolderFlags.Inbox);
  if (!inbox) {
    await waitUrl(l => MailServices.imap.discoverAllFolders(server.rootFolder, l, null));
    inbox = server.rootFolder.getFolderWithFlags(Ci.nsMsgFolderFlags.Inbox);
  }
  if (!inbox) throw new Error("no INBOX on the server");
  inbox.QueryInterface(Ci.nsIMsgImapMailFolder);
  const update = () => waitUrl(l => MailServices.imap.selectFolder(inbox, l, null));
  await update();
  const byUid = () => new Map([...inbox.messages].map(h => [h.messageKey, h]));
  const pick = () => { const all = byUid(); return uids.map(u => all.get(u)).filter(h => h); };
  if (task == "read") inbox.markMessagesRead(pick(), true);
  else if (task == "flag") inbox.markMessagesFlagged(pick(), true);
  else if (task == "delete") inbox.deleteMessages(pick(), null, false, false, null, false);
  else if (task == "expunge") await waitUrl(l => inbox.compact(l, null));
  // Each change is an IMAP command of its own; an update after it ends
  // after it.
  await update();
  if (task == "fetch") await waitUrl(l => inbox.downloadAllForOffline(l, null));
  const list = [...byUid().values()].map(h => ({
    uid: h.messageKey, token: h.storeToken, offline: !!(h.flags & Ci.nsMsgMessageFlags.Offline),
    flags: FLAGS.filter(([bit]) => h.flags & bit).map(([, name]) => name)}));
  return { folder: inbox.filePath.path, messages: list };
})().then(done, e => done({ error: String(e) }));
"""


def without_mozilla_status(data):
    """A message from Thunderbird's store without the X-Mozilla-Status and
    X-Mozilla-Status2 lines it puts before each (LF-ended, while the message
    keeps the CR LF ends it came with)."""
    while True:
        match = re.match(rb"X-Mozilla-Status2?: [^\n]*\n", data)
        if match is None:
            return data
        data = data[match.end():]


class Thunderbird:
    """Thunderbird headless, with a profile of its own made here (the CA
    trusted in its certificate database, its messages kept one file each),
    driven over Marionette on 127.0.0.1: the IMAP account is made in it
    through its own account manager, with "mark as deleted" as its delete
    model, and every task uses Thunderbird's folder operations. Start it with
    `with Thunderbird(account, work) as tb:`; it is stopped by its PID."""

    SOCKET_TYPE = {"plain": 0, "starttls": 2, "imaps": 3}

    def __init__(self, account, work):
        self.account = account
        self.work = work
        self.profile = os.path.join(work, "thunderbird-profile")
        os.makedirs(self.profile, exist_ok=True)
        self.log = os.path.join(work, "thunderbird.log")
        self.proc = None
        self.marionette = None
        # The certificate database, made once per profile, without a
        # password (an empty password file, so that certutil never asks).
        database = "sql:" + self.profile
        empty = os.path.join(work, "thunderbird-no-password")
        _write(empty, "")
        if not os.path.exists(os.path.join(self.profile, "cert9.db")):
            run(["certutil", "-N", "-d", database, "-f", empty], work, "certutil")
        run(["certutil", "-A", "-n", "Haldwick test CA", "-t", "C,,", "-i", account.ca_file,
             "-d", database, "-f", empty], work, "certutil")

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        port = free_port()
        _write(os.path.join(self.profile, "user.js"), "".join(
            'user_pref("%s", %s);\n' % (k, json.dumps(v)) for k, v in (
                ("marionette.port", port),
                ("mail.serverDefaultStoreContractID", "@mozilla.org/msgstore/maildirstore;1"),
                ("mail.shell.checkDefaultClient", False),
                ("mailnews.start_page.enabled", False),
                ("mail.provider.enabled", False),
                ("mail.startup.enabledMailCheckOnce", True),
                ("mail.server.default.check_new_mail", False),
                ("mail.server.default.login_at_startup", False),
                ("app.update.disabledForTesting", True),
                ("datareporting.policy.dataSubmissionEnabled", False),
                ("toolkit.telemetry.enabled", False),
                ("network.dns.disableIPv6", True),
                # Nothing but the IMAP server: every HTTP(S) request of its
                # own (updates, settings, add-ons) goes to a proxy on a port
                # where nothing listens. IMAP does not use HTTP proxies.
                ("network.proxy.type", 1),
                ("network.proxy.share_proxy_settings", False),
                ("network.proxy.http", "127.0.0.1"),
                ("network.proxy.http_port", 1),
                ("network.proxy.ssl", "127.0.0.1"),
                ("network.proxy.ssl_port", 1),
                ("network.proxy.no_proxies_on", ""),
                ("network.dns.disablePrefetch", True),
                ("network.captive-portal-service.enabled", False),
                ("network.connectivity-service.enabled", False),
                ("extensions.update.enabled", False),
                ("app.update.auto", False),
                ("browser.safebrowsing.malware.enabled", False),
                ("browser.safebrowsing.phishing.enabled", False),
                ("mail.cloud_files.enabled", False))))
        with open(self.log, "ab") as log:
            self.proc = subprocess.Popen(
                ["thunderbird", "--headless", "--marionette", "-remote-allow-system-access",
                 "--no-remote",
                 "-profile", self.profile],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                env=dict(os.environ, HOME=self.work, MOZ_HEADLESS="1"))
        deadline = time.monotonic() + CLIENT_TIMEOUT
        while True:
            if self.proc.poll() is not None:
                raise ClientError("thunderbird ended (%d); see %s" % (self.proc.returncode,
                                                                     self.log))
            try:
                self.marionette = Marionette(port, CLIENT_TIMEOUT)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise ClientError("thunderbird's Marionette did not listen; see %s"
                                      % self.log) from None
                time.sleep(0.2)
        self.marionette.call("WebDriver:NewSession", {"capabilities": {}})
        self.marionette.call("Marionette:SetContext", {"value": "chrome"})
        self.marionette.call("WebDriver:SetTimeouts",
                             {"script": int(CLIENT_TIMEOUT * 1000) - 5000})

    def stop(self):
        if self.marionette is not None:
            try:
                self.marionette.call("Marionette:Quit", {"flags": ["eForceQuit"]})
            except (OSError, ClientError):
                pass
            self.marionette.close()
            self.marionette = None
        if self.proc is not None and self.proc.poll() is None:
            try:
                self.proc.wait(CLIENT_TIMEOUT / 4)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        self.proc = None

    def _task(self, task, uids=()):
        a = self.account
        result = self.marionette.call("WebDriver:ExecuteAsyncScript", {
            "script": THUNDERBIRD_PROLOGUE,
            "args": [a.host, a.port, a.user, a.password, self.SOCKET_TYPE[a.security], task,
                     list(uids)]})
        value = result.get("value") if isinstance(result, dict) else result
        if not isinstance(value, dict) or "error" in value:
            raise ClientError("thunderbird: %s: %r; see %s" % (task, value, self.log))
        return value

    def _messages(self, value, read_files):
        found = []
        for m in value["messages"]:
            data, path = None, None
            if read_files:
                if not m["offline"]:
                    raise ClientError("thunderbird kept no copy of UID %d" % m["uid"])
                for sub in ("cur", "new"):
                    candidate = os.path.join(value["folder"], sub, m["token"])
                    if os.path.exists(candidate):
                        path = candidate
                with open(path, "rb") as f:
                    data = without_mozilla_status(f.read())
            found.append(Message(data, frozenset(m["flags"]), m["uid"], path))
        return found

    def fetch(self):
        """The INBOX shown (updated) and every message downloaded for
        offline use into the profile; the messages as stored there, with
        the flags Thunderbird shows."""
        return self._messages(self._task("fetch"), True)

    def flags(self):
        """The INBOX updated; its messages' UIDs and flags (no data)."""
        return self._messages(self._task("list"), False)

    def mark_read(self, uids):
        return self._messages(self._task("read", uids), False)

    def flag(self, uids):
        return self._messages(self._task("flag", uids), False)

    def mark_deleted(self, uids):
        """Deleted with the delete model "mark as deleted": \\Deleted."""
        return self._messages(self._task("delete", uids), False)

    def expunge(self):
        return self._messages(self._task("expunge"), False)


def by_id(messages):
    """{Message-ID: Message}, failing on a duplicate."""
    found = collections.Counter(message_id(m.data) for m in messages)
    twice = [i for i, n in found.items() if n > 1]
    if twice:
        raise AssertionError("duplicates: %r" % twice)
    return {message_id(m.data): m for m in messages}
