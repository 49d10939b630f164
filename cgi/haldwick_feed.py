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

Settings come from haldwick_feed.conf beside this script (or the file named
by HALDWICK_FEED_CONFIG), section [feed], and from the environment, which
wins: see README.md. Nothing in the request changes them.

Python 3 standard library only. Problems are logged to standard error, which
the web server puts in its error log.
"""

import configparser
import hmac
import os
import stat
import sys
import time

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
)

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
    return maildir, code, max_age, remove_old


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


def collect_messages(maildir, max_age, remove_old, now):
    """Returns [(unique name, path)] in delivery order (then name).

    Old messages are left out and, with remove_old, deleted. Entries that
    cannot be examined are logged and left out.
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


def respond(out, status, chunks):
    length = sum(len(c) for c in chunks)
    head = ""
    if status != "200 OK":
        head += "Status: %s\r\n" % status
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
        maildir, code, max_age, remove_old = load_settings(environ)
    except ConfigError as e:
        log(str(e))
        respond(out, "500 Internal Server Error", [b"500 Internal Server Error\r\n"])
        return
    if not code_matches(environ.get("HTTP_COOKIE", ""), code):
        log("refused %s: missing or wrong code" % environ.get("REMOTE_ADDR", "a client"))
        respond(out, "403 Forbidden", [b"403 Forbidden\r\n"])
        return
    try:
        messages = collect_messages(maildir, max_age, remove_old, time.time())
    except OSError as e:
        log("cannot list the Maildir %s: %s" % (maildir, e))
        respond(out, "500 Internal Server Error", [b"500 Internal Server Error\r\n"])
        return
    respond(out, "200 OK", feed_chunks(messages))


if __name__ == "__main__":
    try:
        main(os.environ, sys.stdout.buffer)
    except BrokenPipeError:
        pass  # the client went away
