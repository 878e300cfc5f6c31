"""Shared helpers for the stand-in service tests: import paths and raw HTTP."""

import os
import socket
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "tools", "service"), os.path.join(ROOT, "tools")]

from control import Service, ServiceError, header  # noqa: E402,F401

SERVICE_SCRIPT = os.path.join(ROOT, "tools", "service", "quorvex_service.py")


def request_bytes(method, target, headers=(), body=b"", close=True):
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: 127.0.0.1"]
    lines += ["%s: %s" % h for h in headers]
    if close:
        lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def exchange(port, data, timeout=5.0):
    """Sends raw bytes and reads until the service closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        return read_all(s)


def read_all(s):
    out = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            return out
        if not chunk:
            return out
        out += chunk


def parse_response(raw):
    """Splits one response: (status, headers, body as on the wire, rest)."""
    head, sep, rest = raw.partition(b"\r\n\r\n")
    if not sep:
        raise AssertionError("no complete header block in %r" % raw[:200])
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = [tuple(x.strip() for x in line.split(":", 1)) for line in lines[1:]]
    names = {k.lower(): v for k, v in headers}
    if "content-length" in names:
        n = int(names["content-length"])
        return status, headers, rest[:n], rest[n:]
    if names.get("transfer-encoding", "").lower() == "chunked":
        end = rest.find(b"0\r\n\r\n")
        return status, headers, rest[:end + 5], rest[end + 5:]
    if status == 204 or status == 304:
        return status, headers, b"", rest
    return status, headers, rest, b""


def dechunk(wire):
    out, pieces = b"", []
    while True:
        size_line, _, wire = wire.partition(b"\r\n")
        size = int(size_line, 16)
        if size == 0:
            return out, pieces
        pieces.append(wire[:size])
        out += wire[:size]
        assert wire[size:size + 2] == b"\r\n", "chunk not followed by CRLF"
        wire = wire[size + 2:]


def get_header(headers, name):
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return None
