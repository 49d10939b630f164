"""A private Dovecot IMAP server for the tests and benches: its own
configuration in a temporary directory, listening on 127.0.0.1 only (a plain
port with STARTTLS, and an implicit-TLS port), one user from a passwd-file,
its mail in a Maildir of that directory. It is the reference peer that the
IMAP client drivers (imap_clients.py) are checked against.

It runs in the foreground (dovecot -F) and is stopped by its master's PID,
which ends every child. The system's Dovecot service is never touched.
"""

import grp
import os
import pwd
import shutil
import subprocess
import tempfile

from servers import free_ports, stop_process, wait_until_listening, write

DOVECOT = shutil.which("dovecot") or (
    "/usr/sbin/dovecot" if os.access("/usr/sbin/dovecot", os.X_OK) else None)


def dovecot_missing():
    """Why a private Dovecot cannot run here, or None when it can."""
    if DOVECOT is None:
        return "dovecot is not installed (scripts/bootstrap.sh installs dovecot-imapd)"
    if not os.path.exists("/usr/lib/dovecot/imap"):
        return "Dovecot's imap server is not installed (package dovecot-imapd)"
    return None


class DovecotImap:
    """Dovecot's imapd on 127.0.0.1: self.port (plain, STARTTLS offered) and
    self.imaps_port (implicit TLS), with the server certificate and key of
    `pem` (a PEM file holding both, as TestCertificates makes them; Dovecot
    reads it as root, or as the user that runs it). The user `user` logs in
    with `password`; the INBOX is the Maildir self.maildir."""

    def __init__(self, pem, user="imapuser", password="imap-pass-1"):
        missing = dovecot_missing()
        if missing:
            raise RuntimeError(missing)
        # A directory of its own, removed by stop(): run as root, Dovecot
        # keeps the mail as an unprivileged user (it refuses uid 0), who must
        # be able to reach it, which a test's private directory forbids.
        self.root = tempfile.mkdtemp(prefix="haldwick-dovecot-")
        os.chmod(self.root, 0o711)
        self.user, self.password = user, password
        if os.getuid() == 0:
            entry = pwd.getpwnam("dovecot")
            self.mail_uid, self.mail_gid = entry.pw_uid, entry.pw_gid
        else:
            self.mail_uid, self.mail_gid = os.getuid(), os.getgid()
        home = os.path.join(self.root, "home", user)
        os.makedirs(home)
        os.chmod(os.path.join(self.root, "home"), 0o711)
        os.chown(home, self.mail_uid, self.mail_gid)
        os.chmod(home, 0o700)
        self.log = os.path.join(self.root, "dovecot.log")
        self.maildir = os.path.join(self.root, "home", user, "Maildir")
        passwd = os.path.join(self.root, "passwd")
        write(passwd, ("%s:{PLAIN}%s\n" % (user, password)).encode())
        self.conf = os.path.join(self.root, "dovecot.conf")
        self.process = None
        for _ in range(3):  # another program may take a port first
            self.port, self.imaps_port = free_ports(2)
            write(self.conf, self._config(pem, passwd).encode())
            if self._run():
                return
        self.stop()
        raise RuntimeError("dovecot did not start; see %s" % self.log)

    def _run(self):
        self.process = subprocess.Popen([DOVECOT, "-F", "-c", self.conf],
                                        stdin=subprocess.DEVNULL)
        if (wait_until_listening(self.process, self.port)
                and wait_until_listening(self.process, self.imaps_port)):
            return True
        stop_process(self.process)
        return False

    def restart(self):
        """Stops it by its PID and starts it again on the same ports and
        mail, as a server's restart test does with the gateway."""
        stop_process(self.process)
        if not self._run():
            raise RuntimeError("dovecot did not start again; see %s" % self.log)

    def _config(self, pem, passwd):
        uid, gid = self.mail_uid, self.mail_gid
        if os.getuid() == 0:
            # The test's directories are for root alone: the password
            # lookup runs as root, the login processes in their chroot.
            internal = "service auth {\n  user = root\n}\n"
        else:  # a user's own Dovecot runs every process as that user
            name = pwd.getpwuid(uid).pw_name
            group = grp.getgrgid(gid).gr_name
            internal = ("default_login_user = %s\ndefault_internal_user = %s\n"
                        "default_internal_group = %s\n" % (name, name, group))
        return ("instance_name = haldwick-test-%d\n"
                "base_dir = %s/run\n"
                "state_dir = %s/state\n"
                "log_path = %s\n"
                "protocols = imap\n"
                "listen = 127.0.0.1\n"
                "%s"
                "first_valid_uid = %d\n"
                "first_valid_gid = %d\n"
                "ssl = yes\n"
                "ssl_cert = <%s\n"
                "ssl_key = <%s\n"
                "disable_plaintext_auth = no\n"
                "auth_mechanisms = plain login\n"
                "mail_location = maildir:~/Maildir\n"
                "passdb {\n  driver = passwd-file\n  args = %s\n}\n"
                "userdb {\n  driver = static\n  args = uid=%d gid=%d home=%s/home/%%u\n}\n"
                "service imap-login {\n"
                "  inet_listener imap {\n    address = 127.0.0.1\n    port = %d\n  }\n"
                "  inet_listener imaps {\n    address = 127.0.0.1\n    port = %d\n"
                "    ssl = yes\n  }\n"
                "}\n"
                "service anvil {\n  chroot =\n}\n"
                % (os.getpid(), self.root, self.root, self.log, internal, uid, gid,
                   pem, pem, passwd, uid, gid, self.root, self.port, self.imaps_port))

    def stop(self):
        """Stops it by its PID and removes its directory."""
        stop_process(self.process)
        self.process = None
        shutil.rmtree(self.root, ignore_errors=True)

    def log_text(self):
        try:
            with open(self.log, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""
