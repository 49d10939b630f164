#!/usr/bin/env python3
"""A TLS server on 127.0.0.1 that misbehaves on purpose, for the fetch
tests. Usage: raw_tls_server.py PORT MODE PEM BODY_FILE

Every connection is answered as MODE says:
  tls10          speaks TLS 1.0 only
  stall          accepts and never answers the client hello
  garbage        answers the client hello with bytes that are no TLS
  alert-on-plain answers whatever comes first with a TLS alert record and
                 closes, as a TLS server may answer a request in the clear
  hold           completes the handshake, reads the request, never answers
  cut-complete   answers 200 with a Content-Length and the whole body, then
                 closes without the TLS close alert
  cut-short      as cut-complete, but the body is one byte short
  cut-no-length  answers 200 without Content-Length, closes without the alert
  alert-no-length  answers 200 without Content-Length, then sends the close
                 alert and marks client-close-alert beside BODY_FILE when the
                 client's close alert comes back
The body of the 200 answers is BODY_FILE's. The server ends by itself after
LIFETIME seconds, so a lost test cannot leave it running.
"""

import os
import socket
import ssl
import sys
import threading
import time
import warnings

LIFETIME = 120.0
HOLD = 60.0  # seconds a connection is held open without an answer


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def serve(raw, mode, context, body, body_file):
    raw.settimeout(HOLD)
    try:
        if mode == "stall":
            raw.recv(4096)
            time.sleep(HOLD)
            return
        if mode == "alert-on-plain":
            raw.recv(4096)
            raw.sendall(b"\x15\x03\x01\x00\x02\x02\x46")  # fatal: protocol_version
            return
        if mode == "garbage":
            raw.recv(4096)
            raw.sendall(b"220 this is no TLS server\r\n" * 4)
            time.sleep(0.5)
            return
        conn = context.wrap_socket(raw, server_side=True)
        read_request(conn)
        if mode == "hold":
            time.sleep(HOLD)
            return
        length = len(body) + (1 if mode == "cut-short" else 0)
        header = b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
        if mode in ("cut-complete", "cut-short"):
            header += b"Content-Length: %d\r\n" % length
        conn.sendall(header + b"\r\n" + body)
        if mode == "alert-no-length":
            # The close alert; unwrap returns once the client's own alert has
            # come back, which is marked beside the body file.
            conn.unwrap()
            with open(os.path.join(os.path.dirname(body_file), "client-close-alert"), "ab") as f:
                f.write(b"1\n")
        # Otherwise the socket closes without the alert: Python sends it only
        # on unwrap.
    except (OSError, ssl.SSLError):
        pass
    finally:
        raw.close()


def main():
    port, mode, pem, body_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    with open(body_file, "rb") as f:
        body = f.read()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if mode == "tls10":
        warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.0 is the point here
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = ssl.TLSVersion.TLSv1
    context.load_cert_chain(pem)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    listener.settimeout(1.0)
    deadline = time.monotonic() + LIFETIME
    while time.monotonic() < deadline:
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(raw, mode, context, body, body_file), daemon=True).start()


if __name__ == "__main__":
    main()
