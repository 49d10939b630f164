"""TLS pieces of the Python tests: certificates made with the openssl
command line in a temporary directory, lighttpd with mod_openssl serving
one TLS port per certificate, and a raw TLS server of our own
(raw_tls_server.py) for what lighttpd cannot be made to do.

Every server listens on 127.0.0.1 (or ::1) only, is bounded in time and is stopped by
its PID.
"""

import os
import subprocess
import sys

from servers import Lighttpd, LoopbackServer, free_ports, url_host, write

RAW_TLS_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "raw_tls_server.py")


def openssl(*args):
    done = subprocess.run(["openssl", *args], capture_output=True, timeout=60,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (" ".join(args), done.stderr.decode()))


class TestCertificates:
    """A test CA and server certificates in `root`. Each certificate is a
    PEM file with its key after it (as lighttpd's ssl.pemfile takes it) at
    self.pem[name]; the CA's certificate alone is self.ca."""

    KEY = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")

    def __init__(self, root, extra_san=""):
        self.root = root
        os.makedirs(root, exist_ok=True)
        self.ca = self.path("ca.pem")
        self.ca_key = self.path("ca.key")
        openssl("req", "-x509", *self.KEY, "-subj", "/CN=Haldwick Test CA", "-days", "2",
                "-keyout", self.ca_key, "-out", self.ca)
        self.pem = {}
        # name: subject alternative names, validity in days (negative: expired)
        self.issue("good", "IP:127.0.0.1,DNS:localhost" + ("," + extra_san if extra_san else ""),
                   2)
        self.issue("expired", "IP:127.0.0.1,DNS:localhost", -1)
        self.issue("other-name", "DNS:other.example", 2)
        self.self_signed("self-signed", "IP:127.0.0.1,DNS:localhost")

    def path(self, name):
        return os.path.join(self.root, name)

    def _join(self, name, cert, key):
        with open(cert, "rb") as c, open(key, "rb") as k:
            write(self.path(name + ".pem"), c.read() + k.read())
        self.pem[name] = self.path(name + ".pem")

    def issue(self, name, san, days, cn=None):
        """A certificate of the test CA; `san` None gives one without
        subjectAltName, whose only name is its subject's CN (`cn`, else
        `name`)."""
        key, csr, cert, ext = (self.path(name + s) for s in (".key", ".csr", ".crt", ".ext"))
        openssl("req", *self.KEY, "-subj", "/CN=" + (cn or name), "-keyout", key, "-out", csr)
        write(ext, (("subjectAltName=%s\n" % san if san is not None else "") +
                    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n").encode())
        openssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self.ca_key,
                "-CAcreateserial", "-days", str(days), "-extfile", ext, "-out", cert)
        self._join(name, cert, key)

    def self_signed(self, name, san):
        key, cert = self.path(name + ".key"), self.path(name + ".crt")
        openssl("req", "-x509", *self.KEY, "-subj", "/CN=" + name, "-days", "2",
                "-addext", "subjectAltName=" + san, "-keyout", key, "-out", cert)
        self._join(name, cert, key)
        self.self_signed_cert = cert


class TlsLighttpd(Lighttpd):
    """lighttpd with mod_openssl: plain HTTP on self.port and one TLS port
    per certificate of `pems` ({name: pem file}) at self.tls_port[name]. The
    subclass's www is filled before it starts."""

    def __init__(self, root, pems, modules=(), config="", host="127.0.0.1"):
        self.tls_port = dict(zip(pems, free_ports(len(pems), host)))
        blocks = "".join(
            '$SERVER["socket"] == "%s:%d" {\n  ssl.engine = "enable"\n'
            '  ssl.pemfile = "%s"\n}\n' % (url_host(host), self.tls_port[name], pem)
            for name, pem in pems.items())
        super().__init__(root, tuple(modules) + ("mod_openssl",), config + blocks, host=host)

    def https_url(self, name, path, query="", host=None):
        return "https://%s:%d/%s%s" % (url_host(host or self.host), self.tls_port[name], path,
                                       "?" + query if query else "")


class RawTlsServer(LoopbackServer):
    """raw_tls_server.py in `mode` on 127.0.0.1 with the certificate `pem`;
    it answers every connection the same way until it is stopped."""

    def __init__(self, root, mode, pem, body=b""):
        os.makedirs(root, exist_ok=True)
        self.root = root
        body_file = os.path.join(root, "body")
        write(body_file, body)

        def command(port):
            return [sys.executable, RAW_TLS_SERVER, str(port), mode, pem, body_file]

        self._start("raw TLS server (%s)" % mode, root, command)

    def url(self, path="feed"):
        return "https://127.0.0.1:%d/%s" % (self.port, path)
