#!/usr/bin/env python3
"""The man pages keep up with the programs: every option, file and
environment variable that `--help` names, and every key of Haldwick.INI that
the settings read, is in the page. The keys come from the settings' own
source, src/app/settings.cc, so that a key added there without its page
fails here.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers import BINARY_DIR, HALDWICKD, SOURCE_DIR, run_tests  # noqa: E402

HALDWICK = os.path.join(BINARY_DIR, "src", "app", "qt", "haldwick")
RUN_TIMEOUT = 60  # seconds for one --help


def page_words(name):
    """The page's source with its escaped hyphens as hyphens: the names in
    it, as a reader sees them."""
    with open(os.path.join(SOURCE_DIR, "doc", name + ".1"), encoding="utf-8") as f:
        return f.read().replace("\\-", "-")


def help_text(program):
    with tempfile.TemporaryDirectory(prefix="haldwick-man-") as home:
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "QT_QPA_PLATFORM": "offscreen"}
        answer = subprocess.run([program, "--help"], capture_output=True, text=True,
                                timeout=RUN_TIMEOUT, env=env)
    if answer.returncode != 0:
        raise AssertionError("%s --help: exit %d %s" % (program, answer.returncode, answer.stderr))
    return answer.stdout


def settings_keys():
    """Every key that src/app/settings.cc reads or writes, by its section."""
    with open(os.path.join(SOURCE_DIR, "src", "app", "settings.cc"), encoding="utf-8") as f:
        source = f.read()
    return set(re.findall(r'\bk(?:Haldwick|Proxy|Timer)\b\s*,\s*"([A-Za-z][A-Za-z0-9]*)"',
                          source))


def named_in(text, word):
    return re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(word), text) is not None


def names_in_help(text, keys):
    """The options, files, environment variables and settings keys that a
    --help text names."""
    names = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*[a-z]", text))
    names |= set(re.findall(r"[A-Za-z0-9_+-]+\.(?:INI|DAT|TXT|pem)\b", text))
    names |= set(re.findall(r"\bHALDWICK_[A-Z_]+\b", text))
    names |= {key for key in keys if named_in(text, key)}
    return names


class ManPages(unittest.TestCase):
    def test_every_key_the_settings_read_is_in_the_daemons_page(self):
        keys = settings_keys()
        # The pattern finds the keys at all: two of either kind of key.
        for key in ("USER", "MaxFeedMB", "proxyport", "interval"):
            self.assertIn(key, keys)
        page = page_words("haldwickd")
        self.assertEqual(sorted(k for k in keys if not named_in(page, k)), [])

    def test_every_name_of_help_is_in_its_page(self):
        keys = settings_keys()
        programs = [("haldwickd", HALDWICKD)]
        if os.path.exists(HALDWICK):
            programs.append(("haldwick", HALDWICK))
        for name, program in programs:
            with self.subTest(name):
                names = names_in_help(help_text(program), keys)
                for expected in ("--help", "--version", "--home", "Haldwick.INI"):
                    self.assertIn(expected, names)
                page = page_words(name)
                self.assertEqual(sorted(n for n in names if not named_in(page, n)), [], name)


if __name__ == "__main__":
    sys.exit(run_tests(ManPages))
