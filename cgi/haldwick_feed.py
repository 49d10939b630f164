#!/usr/bin/env python3
"""Mail feed CGI for Haldwick.

Serves the messages of one Maildir (its new/ and cur/ folders) as the mail
feed that Haldwick fetches with an HTTP/1.0 GET request. Haldwick proves
itself with the cookie CODE; a request without the configured code gets
"403 Forbidden" and no mail.

The body is a series of records, each

    haldwickhaldwickhaldwickhaldwick CR LF
    <Maildir unique name> CR LF
    <the message, every line ending in CR LF, lines starting with "." doubled>
    . CR LF

A request with a cursor (X-Haldwick-Since) gets only what came after it,
and a short overlap; one that accepts gzip gets a gzip body. README.md
describes this extension of the feed.

Settings come from haldwick_feed.conf beside this script (or the file named
by HALDWICK_FEED_CONFIG), section [feed], and from the environment, which
wins: see README.md. Nothing in the request changes them.

Python 3 standard library only. Problems are logged to standard error, which
the web server puts in its error log.
"""

import configparser
import hashlib
import hmac
import os
import re
import stat
import sys
import time
import zlib

SEPARATOR_LINE = b"haldwickhaldwickhaldwickhaldwick\r\n"
END_LINE = b".\r\n"
CONFIG_NAME = "haldwick_feed.conf"
CONFIG_SECTION = "feed"
SECONDS_PER_DAY = 86400
EXAMPLE_CODE = b"change-me"  # the code of haldwick_feed.conf.example

# Haldwick turns the id into a file name after removing these; an id made of
# nothing else could not be stored.
REMOVED_ID_CHARACTERS = frozenset(b'\\/:,;*"<>|?')

# (setting, environment variable)
SETTINGS = (
    ("maildir", "HALDWICK_MAILDIR"),
    ("code", "HALDWICK_CODE"),
    ("max_age_days", "HALDWICK_MAX_AGE_DAYS"),
    ("remove_old", "HALDWICK_REMOVE_OLD"),
    ("overlap_seconds", "HALDWICK_OVERLAP_SECONDS"),
)

# The feed's extensions (see README.md): the version, then what is offered.
FEED_OFFER = "2 cursor gzip"
# A cursor as this script writes it: version, Maildir key, nanoseconds.
# Whatever else comes in X-Haldwick-Since is no cursor.
MAX_CURSOR_BYTES = 256
CURSOR_FORM = re.compile(r"1\.([0-9a-f]{16})\.([0-9]{1,20})\Z")
DEFAULT_OVERLAP_SECONDS = 300.0
# A cursor this far ahead of the clock was not made by it.
CURSOR_FUTURE_SLACK_NS = 86400 * 10**9

TRUE_WORDS = ("1", "yes", "true", "on")
FALSE_WORDS = ("", "0", "no", "false", "off")


class ConfigError(Exception):
    """The CGI is set up wrongly; the request gets 500 and the log says why."""


def log(text):
    print("haldwick_feed: " + text, file=sys.stderr, flush=True)


def load_settings(environ):
    """Returns (maildir, code bytes, max age in seconds or None, remove_old)."""
    path = environ.get("HALDWICK_FEED_CONFIG") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), CONFIG_NAME)
    values = {}
    parser = configparser.ConfigParser(interpolation=None)
    try:
        with open(path, encoding="utf-8") as f:
            parser.read_file(f)
    except FileNotFoundError:
        pass  # the environment may hold every setting
    except (OSError, UnicodeDecodeError, configparser.Error) as e:
        raise ConfigError("cannot read config file %s: %s" % (path, e))
    if parser.has_section(CONFIG_SECTION):
        values.update(parser.items(CONFIG_SECTION))
    for name, variable in SETTINGS:
        if variable in environ:
            values[name] = environ[variable]

    maildir = values.get("maildir", "").strip()
    if not maildir:
        raise ConfigError("no maildir set (maildir in %s or HALDWICK_MAILDIR)" % path)
    # An empty code would let anybody read the mail.
    code = os.fsencode(values.get("code", "").strip())
    if not code:
        raise ConfigError("no code set (code in %s or HALDWICK_CODE)" % path)
    if code == EXAMPLE_CODE:
        raise ConfigError("the code is still the example's; set your own")
    # The cookie header separates cookies with ";": such a code never matches.
    if b";" in code:
        raise ConfigError("the code may not hold ';' (a cookie cannot carry it)")

    max_age = None
    text = values.get("max_age_days", "").strip()
    if text:
        try:
            days = float(text)
        except ValueError:
            days = -1.0
        if not 0 < days < float("inf"):
            raise ConfigError("max_age_days must be a positive number of days, not %r" % text)
        max_age = days * SECONDS_PER_DAY

    word = values.get("remove_old", "").strip().lower()
    if word not in TRUE_WORDS + FALSE_WORDS:
        raise ConfigError("remove_old must be yes or no, not %r" % word)
    remove_old = word in TRUE_WORDS
    if remove_old and max_age is None:
        raise ConfigError("remove_old needs max_age_days")

    overlap = DEFAULT_OVERLAP_SECONDS
    text = values.get("overlap_seconds", "").strip()
    if text:
        try:
            overlap = float(text)
        except ValueError:
            overlap = -1.0
        if not 0 <= overlap < float("inf"):
            raise ConfigError("overlap_seconds must be a number of seconds (0 or more), not %r"
                              % text)
    return maildir, code, max_age, remove_old, overlap


def requested_code(cookie_header):
    """The value of the first cookie CODE, as bytes, or None."""
    for item in cookie_header.split(";"):
        name, equals, value = item.strip().partition("=")
        if equals and name == "CODE":
            return os.fsencode(value)
    return None


def code_matches(cookie_header, code):
    # A missing cookie compares as empty, which never matches: the code is
    # never empty.
    return hmac.compare_digest(requested_code(cookie_header) or b"", code)


def unique_name(file_name):
    """The Maildir unique name: the file name without its ":2,flags" part."""
    return file_name.split(b":2,", 1)[0]


def id_problem(uid):
    if not uid:
        return "empty unique name"
    if b"\r" in uid or b"\n" in uid:
        return "line break in the unique name"
    if all(byte in REMOVED_ID_CHARACTERS for byte in uid):
        return "unique name made only of \\/:,;*\"<>|?"
    return None


def to_pop3_text(data):
    """The message as a POP3 client receives it, end line not included."""
    data = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
    if data and not data.endswith(b"\n"):
        data += b"\n"
    data = data.replace(b"\n", b"\r\n")
    # Dot-stuffing: no message line may read as the end line.
    if data.startswith(b"."):
        data = b"." + data
    return data.replace(b"\r\n.", b"\r\n..")


def maildir_key(maildir):
    """Names this Maildir in a cursor: a cursor of another one is not used."""
    info = os.stat(maildir)
    seed = b"%s\0%d\0%d" % (os.fsencode(os.path.realpath(maildir)), info.st_dev, info.st_ino)
    return hashlib.sha256(seed).hexdigest()[:16]


def cursor_since(header, key, now_ns):
    """The time (ns) that the request's X-Haldwick-Since names, or None when
    it names none this Maildir made: too long, of another form or Maildir,
    or ahead of the clock. Such a request gets the whole feed."""
    if not header or len(header) > MAX_CURSOR_BYTES:
        return None
    match = CURSOR_FORM.match(header)
    if not match or match.group(1) != key:
        return None
    since = int(match.group(2))
    if since > now_ns + CURSOR_FUTURE_SLACK_NS:
        return None
    return since


def nothing_arrived(maildir, after):
    """Whether no message came into new/ or cur/ after `after` (ns): every
    arrival (a rename or a new name) changes its folder's change time, so
    a poll with no new mail need not look at each message."""
    for folder in ("new", "cur"):
        if os.stat(os.path.join(maildir, folder)).st_ctime_ns > after:
            return False
    return True


def accepts_gzip(header):
    """Whether Accept-Encoding names gzip with a weight above 0."""
    for item in header.split(","):
        coding, _, params = item.strip().partition(";")
        if coding.strip().lower() not in ("gzip", "x-gzip"):
            continue
        weight = 1.0
        for param in params.split(";"):
            name, _, value = param.strip().partition("=")
            if name.strip().lower() == "q":
                try:
                    weight = float(value)
                except ValueError:
                    weight = 0.0
        if weight > 0:
            return True
    return False


def collect_messages(maildir, max_age, remove_old, now, arrived_after=None):
    """Returns [(unique name, path)] in delivery order (then name).

    Old messages are left out and, with remove_old, deleted. Entries that
    cannot be examined are logged and left out. With `arrived_after` (ns),
    only messages that came into new/ or cur/ after it are returned: the
    inode change time is set by the rename into the folder (and by any
    later rename), never by the program that delivers, so an old message
    put in with its old date still counts as arrived now.
    """
    found = {}
    for folder in ("new", "cur"):
        directory = os.path.join(os.fsencode(maildir), folder.encode())
        with os.scandir(directory) as entries:
            for entry in entries:
                if entry.name.startswith(b"."):
                    continue  # Maildir readers ignore hidden files
                path = entry.path
                display = os.fsdecode(path)
                uid = unique_name(entry.name)
                problem = id_problem(uid)
                if problem:
                    log("skipped %r: %s" % (display, problem))
                    continue
                try:
                    info = entry.stat()
                except OSError as e:
                    log("skipped %s: %s" % (display, e.strerror or e))
                    continue
                if not stat.S_ISREG(info.st_mode):
                    log("skipped %s: not a regular file" % display)
                    continue
                if max_age is not None and now - info.st_mtime > max_age:
                    if remove_old:
                        try:
                            os.unlink(path)
                            log("removed old message %s" % display)
                        except OSError as e:
                            log("cannot remove old message %s: %s" % (display, e.strerror or e))
                    continue
                if arrived_after is not None and info.st_ctime_ns <= arrived_after:
                    continue
                if uid in found:
                    log("skipped %s: unique name also in %s" % (display, os.fsdecode(found[uid][2])))
                    continue
                found[uid] = (info.st_mtime_ns, uid, path)
    return [(uid, path) for _, uid, path in sorted(found.values())]


def feed_chunks(messages):
    """The feed as a list of byte strings; unreadable messages are skipped."""
    chunks = []
    for uid, path in messages:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            log("skipped %s: %s" % (os.fsdecode(path), e.strerror or e))
            continue
        if b"\0" in data:
            # Haldwick reads the response as text that ends at a NUL byte;
            # one NUL would cut the feed there.
            log("removed NUL bytes from %s" % os.fsdecode(path))
            data = data.replace(b"\0", b"")
        chunks += [SEPARATOR_LINE, uid, b"\r\n", to_pop3_text(data), END_LINE]
    return chunks


def gzip_chunks(chunks):
    """The chunks as one gzip stream, in pieces."""
    packer = zlib.compressobj(6, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    packed = [packer.compress(c) for c in chunks]
    packed.append(packer.flush())
    return [p for p in packed if p]


def respond(out, status, chunks, extra_head=""):
    length = sum(len(c) for c in chunks)
    head = ""
    if status != "200 OK":
        head += "Status: %s\r\n" % status
    head += extra_head
    # The body carries mail: no proxy or browser may keep a copy. The length
    # keeps HTTP/1.1 servers from chunking the body.
    head += ("Content-Type: text/plain\r\n"
             "Content-Length: %d\r\n"
             "Cache-Control: no-store\r\n"
             "\r\n" % length)
    out.write(head.encode("ascii"))
    for c in chunks:
        out.write(c)
    out.flush()


def main(environ, out):
    try:
        maildir, code, max_age, remove_old, overlap = load_settings(environ)
    except ConfigError as e:
        log(str(e))
        respond(out, "500 Internal Server Error", [b"500 Internal Server Error\r\n"])
        return
    if not code_matches(environ.get("HTTP_COOKIE", ""), code):
        log("refused %s: missing or wrong code" % environ.get("REMOTE_ADDR", "a client"))
        respond(out, "403 Forbidden", [b"403 Forbidden\r\n"])
        return
    # The new cursor is taken before the folders are read: whatever arrives
    # while they are read is served now or next time.
    now_ns = time.time_ns()
    try:
        key = maildir_key(maildir)
        since = cursor_since(environ.get("HTTP_X_HALDWICK_SINCE", ""), key, now_ns)
        # A message may arrive with a time just before the cursor (a clock
        # of coarse grain, another host's clock): the overlap serves it.
        after = None if since is None else since - int(overlap * 10**9)
        if after is not None and not remove_old and nothing_arrived(maildir, after):
            messages = []
        else:
            messages = collect_messages(maildir, max_age, remove_old, now_ns / 10**9, after)
    except OSError as e:
        log("cannot list the Maildir %s: %s" % (maildir, e))
        respond(out, "500 Internal Server Error", [b"500 Internal Server Error\r\n"])
        return
    chunks = feed_chunks(messages)
    head = "X-Haldwick-Feed: %s\r\nX-Haldwick-Cursor: 1.%s.%d\r\n" % (FEED_OFFER, key, now_ns)
    if accepts_gzip(environ.get("HTTP_ACCEPT_ENCODING", "")):
        chunks = gzip_chunks(chunks)
        head += "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n"
    respond(out, "200 OK", chunks, head)


if __name__ == "__main__":
    try:
        main(os.environ, sys.stdout.buffer)
    except BrokenPipeError:
        pass  # the client went away
