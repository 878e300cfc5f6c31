#!/usr/bin/env python3
"""Stand-in for the Quorvex service: the page, the small tunnel API and a
loopback-only control API for tests.

Run:  python3 tools/service/quorvex_service.py [--port PORT] [--scenario FILE]
          [--parent-pid PID] [--exit-on-stdin-eof] [--quiet] [--host 127.0.0.1]

Python 3 standard library only, so it runs wherever the front end is tested.
The HTTP/1.1 handling is written by hand rather than on http.server, because
tests need byte-exact answers, raw chunking, hung and dropped connections, and
the request target recorded exactly as the client sent it.
"""

import argparse
import base64
import ipaddress
import json
import os
import re
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
from email.utils import formatdate
from http import HTTPStatus

# Without --port the stand-in listens where the front end asks: ServicePort in the front
# end's own header, read there so that the number is written once. A copy of the stand-in
# outside the repository has no header to read and needs --port.
FRONT_END_ADDRESS_HEADER = os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
    "service", "service_address.h")
PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page")

MAX_LINE = 8192            # request line and each header line
MAX_HEADERS = 100
MAX_HEADER_BYTES = 65536
MAX_BODY = 1 << 20
IDLE_TIMEOUT = 300.0       # long, so browsers rarely race us on a reused socket
READ_TIMEOUT = 30.0        # for the rest of a request once it has begun

TOKEN_CHARS = frozenset(b"!#$%&'*+-.^_`|~0123456789"
                        b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")

PAGE_FILES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/app.css": ("app.css", "text/css; charset=utf-8"),
    "/app.js": ("app.js", "text/javascript; charset=utf-8"),
}

ACTIONS = ("answer", "hang", "close", "reset")
CHUNK_MODES = ("chunked", "raw")


class BadRequest(Exception):
    pass


class ScriptError(ValueError):
    pass


def normalise_path(path):
    """The front end sends relative object names; route them like absolute ones."""
    if path == "*" or path.startswith("/"):
        return path
    low = path.lower()
    if low.startswith("http://") or low.startswith("https://"):
        rest = path.split("://", 1)[1]
        slash = rest.find("/")
        return rest[slash:] if slash >= 0 else "/"
    return "/" + path


def json_bytes(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def _b64(name, value):
    try:
        return base64.b64decode(value, validate=True)
    except (ValueError, TypeError) as exc:
        raise ScriptError("%s is not valid base64: %s" % (name, exc))


def parse_script(obj):
    """Checks a scripted answer and turns it into the form the handler uses."""
    if not isinstance(obj, dict):
        raise ScriptError("a script must be a JSON object")
    known = {"method", "path", "status", "reason", "headers", "body", "body_b64",
             "chunks_b64", "chunk_delay", "chunk_mode", "delay", "action",
             "once", "raw_b64", "effect"}
    unknown = set(obj) - known
    if unknown:
        raise ScriptError("unknown script keys: %s" % ", ".join(sorted(unknown)))
    method = obj.get("method", "*")
    path = obj.get("path")
    if not isinstance(method, str) or not method:
        raise ScriptError("method must be a non-empty string")
    if not isinstance(path, str) or not path:
        raise ScriptError("path must be a non-empty string")
    status = obj.get("status", 200)
    if isinstance(status, bool) or not isinstance(status, int) or not 100 <= status <= 999:
        raise ScriptError("status must be an integer 100..999")
    action = obj.get("action", "answer")
    if action not in ACTIONS:
        raise ScriptError("action %r is not one of %s" % (action, ", ".join(ACTIONS)))
    bodies = [k for k in ("body", "body_b64", "chunks_b64", "raw_b64") if k in obj]
    if len(bodies) > 1:
        raise ScriptError("give only one of %s" % ", ".join(bodies))
    body, chunks, raw = b"", None, None
    if "body" in obj:
        if not isinstance(obj["body"], str):
            raise ScriptError("body must be a string (use body_b64 for bytes)")
        body = obj["body"].encode("utf-8")
    elif "body_b64" in obj:
        body = _b64("body_b64", obj["body_b64"])
    elif "chunks_b64" in obj:
        if not isinstance(obj["chunks_b64"], list):
            raise ScriptError("chunks_b64 must be a list")
        chunks = [_b64("chunks_b64", c) for c in obj["chunks_b64"]]
        body = b"".join(chunks)
    elif "raw_b64" in obj:
        raw = _b64("raw_b64", obj["raw_b64"])
    headers = obj.get("headers", {})
    if isinstance(headers, dict):
        headers = list(headers.items())
    if not isinstance(headers, list) or not all(
            isinstance(h, (list, tuple)) and len(h) == 2
            and all(isinstance(x, str) for x in h) for h in headers):
        raise ScriptError("headers must be an object or a list of [name, value]")
    for name, value in headers:
        if any(c in name + value for c in "\r\n"):
            raise ScriptError("header names and values may not hold CR or LF")
    chunk_mode = obj.get("chunk_mode", "chunked")
    if chunk_mode not in CHUNK_MODES:
        raise ScriptError("chunk_mode %r is not one of %s" % (chunk_mode, ", ".join(CHUNK_MODES)))
    delays = {}
    for key in ("delay", "chunk_delay"):
        value = obj.get(key, 0)
        if isinstance(value, bool) or not isinstance(value, (int, float)) or value < 0:
            raise ScriptError("%s must be a non-negative number" % key)
        delays[key] = float(value)
    reason = obj.get("reason")
    if reason is None:
        try:
            reason = HTTPStatus(status).phrase
        except ValueError:
            reason = "Unknown"
    return {
        "method": method.upper(),
        "path": normalise_path(path),
        "status": status,
        "reason": reason,
        "headers": [list(h) for h in headers],
        "body": body,
        "chunks": chunks,
        "chunk_mode": chunk_mode,
        "raw": raw,
        "delay": delays["delay"],
        "chunk_delay": delays["chunk_delay"],
        "action": action,
        "once": bool(obj.get("once", False)),
        "effect": bool(obj.get("effect", False)),
        "source": obj,
    }


class ServiceState:
    """Tunnel state, the recording and the scripts; shared by all connections."""

    def __init__(self):
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.initial = {"tunnel": 0, "close_by_user": 0, "brand": None, "brand_raw": None}
        self.reset()

    def reset(self):
        with self.lock:
            self.values = dict(self.initial)
            self.recorded = []
            self.persistent = {}   # (method, path) -> script
            self.queued = []       # once-only scripts, first match wins

    def snapshot(self):
        with self.lock:
            return dict(self.values)

    def update(self, changes):
        if not isinstance(changes, dict):
            raise ScriptError("state must be a JSON object")
        for key, value in changes.items():
            if key == "tunnel":
                if value not in (0, 1) or isinstance(value, bool):
                    raise ScriptError("tunnel must be 0 or 1")
            elif key == "close_by_user":
                if isinstance(value, bool) or not isinstance(value, int) or value < 0:
                    raise ScriptError("close_by_user must be a non-negative integer")
            elif key in ("brand", "brand_raw"):
                if value is not None and not isinstance(value, str):
                    raise ScriptError("%s must be a string or null" % key)
            else:
                raise ScriptError("unknown state key: %s" % key)
        with self.lock:
            self.values.update(changes)
            return dict(self.values)

    def add_script(self, script):
        with self.lock:
            if script["once"]:
                self.queued.append(script)
            else:
                self.persistent[(script["method"], script["path"])] = script

    def clear_scripts(self):
        with self.lock:
            self.persistent.clear()
            self.queued.clear()

    def list_scripts(self):
        with self.lock:
            return ([dict(s["source"], once=True) for s in self.queued]
                    + [s["source"] for s in self.persistent.values()])

    def take_script(self, method, target):
        """Finds the scripted answer for a request; once-only scripts go first."""
        path = normalise_path(target)
        bare = path.split("?", 1)[0]
        keys = [(method, path), (method, bare), ("*", path), ("*", bare),
                (method, "*"), ("*", "*")]
        with self.lock:
            for key in keys:
                for i, script in enumerate(self.queued):
                    if (script["method"], script["path"]) == key:
                        return self.queued.pop(i)
                if key in self.persistent:
                    return self.persistent[key]
        return None

    def record(self, entry):
        with self.lock:
            entry["id"] = len(self.recorded) + 1
            self.recorded.append(entry)

    def recorded_copy(self):
        with self.lock:
            return list(self.recorded)

    def clear_recorded(self):
        with self.lock:
            self.recorded.clear()


class Request:
    def __init__(self, method, target, version, headers, body, client):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers
        self.body = body
        self.client = client
        self.time = time.time()
        self.path = normalise_path(target)
        self.route = urllib.parse.urlsplit(self.path).path if self.path != "*" else "*"

    def header(self, name):
        name = name.lower()
        for key, value in self.headers:
            if key.lower() == name:
                return value
        return None

    def wants_close(self):
        tokens = [t.strip().lower() for t in (self.header("Connection") or "").split(",")]
        if self.version == "HTTP/1.0":
            return "keep-alive" not in tokens
        return "close" in tokens


class Handler(socketserver.BaseRequestHandler):
    """One connection: requests are read and answered in turn (keep-alive)."""

    def setup(self):
        self.state = self.server.state
        self.sock = self.request
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.rfile = self.sock.makefile("rb")

    def finish(self):
        try:
            self.rfile.close()
        except OSError:
            pass

    def log(self, text):
        if not self.server.quiet:
            sys.stderr.write("[service] %s %s\n" % (self.client_address[0], text))
            sys.stderr.flush()

    def handle(self):
        try:
            while not self.state.stopping.is_set():
                try:
                    req = self.read_request()
                except BadRequest as exc:
                    self.log("400 %s" % exc)
                    self.send_error_and_close(str(exc))
                    return
                if req is None:
                    return
                if not self.dispatch(req):
                    return
        except OSError:
            pass  # the peer went away; nothing to answer

    # -- reading ---------------------------------------------------------

    def readline(self, what):
        line = self.rfile.readline(MAX_LINE + 1)
        if len(line) > MAX_LINE:
            raise BadRequest("%s too long" % what)
        return line

    def read_request(self):
        self.sock.settimeout(IDLE_TIMEOUT)
        try:
            line = self.rfile.readline(MAX_LINE + 1)
            # A stray CRLF between pipelined requests is tolerated.
            if line in (b"\r\n", b"\n"):
                line = self.rfile.readline(MAX_LINE + 1)
        except socket.timeout:
            return None
        if not line:
            return None
        self.sock.settimeout(READ_TIMEOUT)
        if len(line) > MAX_LINE:
            raise BadRequest("request line too long")
        if not line.endswith(b"\n"):
            return None  # the peer closed in the middle of the line
        parts = line.rstrip(b"\r\n").split(b" ")
        if len(parts) != 3 or not parts[0] or not parts[1]:
            raise BadRequest("malformed request line")
        method, target, version = parts
        if not set(method) <= TOKEN_CHARS:
            raise BadRequest("malformed method")
        if version not in (b"HTTP/1.1", b"HTTP/1.0"):
            raise BadRequest("unsupported protocol version")
        if any(b <= 0x20 or b == 0x7F for b in target):
            raise BadRequest("malformed request target")
        headers = []
        total = 0
        while True:
            hline = self.readline("header line")
            if not hline.endswith(b"\n"):
                raise BadRequest("request ended inside the header block")
            total += len(hline)
            if total > MAX_HEADER_BYTES:
                raise BadRequest("header block too large")
            hline = hline.rstrip(b"\r\n")
            if not hline:
                break
            if hline[:1] in (b" ", b"\t"):
                raise BadRequest("folded header line")
            name, sep, value = hline.partition(b":")
            if not sep or not name or not set(name) <= TOKEN_CHARS:
                raise BadRequest("malformed header line")
            headers.append([name.decode("latin-1"), value.strip(b" \t").decode("latin-1")])
            if len(headers) > MAX_HEADERS:
                raise BadRequest("too many header lines")
        req = Request(method.decode("ascii"), target.decode("latin-1"),
                      version.decode("ascii"), headers, b"", self.client_address)
        req.body = self.read_body(req)
        return req

    def read_body(self, req):
        te = req.header("Transfer-Encoding")
        cl_values = [v for k, v in req.headers if k.lower() == "content-length"]
        if te is not None:
            if cl_values:
                raise BadRequest("both Transfer-Encoding and Content-Length")
            if te.strip().lower() != "chunked":
                raise BadRequest("unsupported transfer coding")
            self.maybe_continue(req)
            return self.read_chunked()
        if not cl_values:
            return b""
        if len(set(cl_values)) != 1 or not cl_values[0].isdigit():
            raise BadRequest("malformed Content-Length")
        length = int(cl_values[0])
        if length > MAX_BODY:
            raise BadRequest("request body too large")
        if length:
            self.maybe_continue(req)
        body = self.rfile.read(length)
        if len(body) != length:
            raise OSError("body cut short")
        return body

    def maybe_continue(self, req):
        if (req.header("Expect") or "").lower() == "100-continue" and req.version == "HTTP/1.1":
            self.sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")

    def read_chunked(self):
        body = bytearray()
        while True:
            line = self.readline("chunk size line")
            if not line.endswith(b"\n"):
                raise OSError("body cut short")
            size_text = line.split(b";", 1)[0].strip()
            try:
                size = int(size_text, 16)
            except ValueError:
                raise BadRequest("malformed chunk size")
            if size < 0 or len(body) + size > MAX_BODY:
                raise BadRequest("request body too large")
            if size == 0:
                break
            data = self.rfile.read(size)
            if len(data) != size:
                raise OSError("body cut short")
            body += data
            if self.rfile.readline(3) not in (b"\r\n", b"\n"):
                raise BadRequest("malformed chunk")
        # Trailer fields are read and dropped.
        trailers = 0
        while True:
            line = self.readline("trailer line")
            if line in (b"\r\n", b"\n"):
                return bytes(body)
            if not line:
                raise OSError("body cut short")
            trailers += 1
            if trailers > MAX_HEADERS:
                raise BadRequest("too many trailer lines")

    # -- answering -------------------------------------------------------

    def dispatch(self, req):
        """Answers one request; returns False when the connection must end."""
        if req.route.startswith("/__control/"):
            if not ipaddress.ip_address(self.client_address[0]).is_loopback:
                return self.send(req, 403, json_bytes({"error": "loopback only"}))
            return self.control(req)
        self.state.record({
            "method": req.method,
            "path": req.target,
            "http_version": req.version,
            "headers": req.headers,
            "body_b64": base64.b64encode(req.body).decode("ascii"),
            "time": req.time,
        })
        script = self.state.take_script(req.method, req.target)
        if script is not None:
            self.log("%s %s -> scripted %s" % (req.method, req.target, script["action"]))
            if script["effect"]:
                self.builtin(req)  # state change only; the script answers
            return self.scripted(req, script)
        status, ctype, body, extra = self.builtin(req)
        self.log("%s %s -> %d" % (req.method, req.target, status))
        return self.send(req, status, body, ctype, extra)

    def builtin(self, req):
        """The service's own routes: (status, content type, body, extra headers)."""
        route, method, st = req.route, req.method, self.state
        js = "application/json"
        if route in PAGE_FILES:
            if method not in ("GET", "HEAD"):
                return 405, js, json_bytes({"code": 405, "message": "method not allowed"}), [["Allow", "GET, HEAD"]]
            name, ctype = PAGE_FILES[route]
            try:
                with open(os.path.join(PAGE_DIR, name), "rb") as f:
                    return 200, ctype, f.read(), []
            except OSError:
                return 500, js, json_bytes({"code": 500, "message": "page missing"}), []
        if route == "/favicon.ico":
            return 204, None, b"", []
        if route == "/api/getTunnelStat":
            if method not in ("GET", "HEAD"):
                return 405, js, json_bytes({"code": 405, "message": "method not allowed"}), [["Allow", "GET, HEAD"]]
            return 200, js, json_bytes({"status": st.snapshot()["tunnel"]}), []
        put_routes = ("/api/connectLocation", "/api/disconnectLocation")
        if route in put_routes or route.startswith("/api/closeByUser/") \
                or route.startswith("/api/brandByUser/"):
            if method not in ("PUT", "POST"):
                return 405, js, json_bytes({"code": 405, "message": "method not allowed"}), [["Allow", "PUT, POST"]]
            if route == "/api/connectLocation":
                st.update({"tunnel": 1})
                return 200, js, json_bytes({"code": 0, "message": "connected"}), []
            if route == "/api/disconnectLocation":
                st.update({"tunnel": 0})
                return 200, js, json_bytes({"code": 0, "message": "disconnected"}), []
            if route.startswith("/api/closeByUser/"):
                with st.lock:
                    st.values["close_by_user"] += 1
                return 200, js, json_bytes({"code": 0, "message": "goodbye"}), []
            raw = route[len("/api/brandByUser/"):]
            name = urllib.parse.unquote(raw, encoding="utf-8", errors="replace")
            st.update({"brand": name, "brand_raw": raw})
            return 200, js, json_bytes({"code": 0, "message": "brand noted"}), []
        return 404, js, json_bytes({"code": 404, "message": "not found"}), []

    def scripted(self, req, script):
        if script["delay"] and self.state.stopping.wait(script["delay"]):
            return False
        action = script["action"]
        if action == "hang":
            self.hang()
            return False
        if action == "close":
            return False
        if action == "reset":
            # Abortive close: the peer sees a reset rather than an orderly end.
            # Closed here, before the server's own orderly shutdown can send a FIN.
            linger = struct.pack("HH" if os.name == "nt" else "ii", 1, 0)
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
            self.rfile.close()
            self.sock.close()
            return False
        if script["raw"] is not None:
            self.sock.sendall(script["raw"])
            self.linger_close()
            return False
        headers = script["headers"]
        names = {n.lower() for n, _ in headers}
        if script["chunks"] is None:
            return self.send(req, script["status"], script["body"], "application/json",
                             headers, reason=script["reason"], explicit=names)
        close = req.wants_close()
        head = self.head(script["status"], script["reason"], headers, names,
                         "application/json", None, close)
        if script["chunk_mode"] == "chunked":
            if "transfer-encoding" not in names:
                head.append("Transfer-Encoding: chunked")
            pieces = [b"%x\r\n%s\r\n" % (len(c), c) for c in script["chunks"] if c]
            tail = b"0\r\n\r\n"
        else:
            if "content-length" not in names:
                head.append("Content-Length: %d" % len(script["body"]))
            pieces = list(script["chunks"])
            tail = b""
        self.sock.sendall(self.head_bytes(head))
        if req.method == "HEAD":
            return not close
        for i, piece in enumerate(pieces):
            if i and script["chunk_delay"] and self.state.stopping.wait(script["chunk_delay"]):
                return False
            self.sock.sendall(piece)
        if tail:
            if pieces and script["chunk_delay"] and self.state.stopping.wait(script["chunk_delay"]):
                return False
            self.sock.sendall(tail)
        return not close

    def hang(self):
        """Holds the connection without answering until the peer or the service ends."""
        self.sock.settimeout(0.25)
        while not self.state.stopping.is_set():
            try:
                if not self.sock.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    @staticmethod
    def head(status, reason, headers, names, ctype, length, close):
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        if "date" not in names:
            lines.append("Date: " + formatdate(usegmt=True))
        if "server" not in names:
            lines.append("Server: Quorvex-Service")
        if ctype and "content-type" not in names:
            lines.append("Content-Type: " + ctype)
        if "cache-control" not in names:
            lines.append("Cache-Control: no-store")
        for name, value in headers:
            lines.append("%s: %s" % (name, value))
        if length is not None and "content-length" not in names \
                and "transfer-encoding" not in names:
            lines.append("Content-Length: %d" % length)
        if "connection" not in names:
            lines.append("Connection: " + ("close" if close else "keep-alive"))
        return lines

    @staticmethod
    def head_bytes(lines):
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def send(self, req, status, body, ctype="application/json", extra=(), reason=None,
             explicit=None):
        close = req.wants_close()
        names = explicit if explicit is not None else {n.lower() for n, _ in extra}
        if reason is None:
            try:
                reason = HTTPStatus(status).phrase
            except ValueError:
                reason = "Unknown"
        no_body = status in (204, 304) or 100 <= status < 200
        if not body and ctype == "application/json" and "content-type" not in names:
            ctype = None  # an empty body has no type
        lines = self.head(status, reason, list(extra), names, ctype,
                          None if no_body else len(body), close)
        data = self.head_bytes(lines)
        if req.method != "HEAD" and not no_body:
            data += body
        self.sock.sendall(data)
        return not close

    def send_error_and_close(self, message):
        body = json_bytes({"code": 400, "message": message})
        lines = self.head(400, "Bad Request", [], set(), "application/json", len(body), True)
        try:
            self.sock.sendall(self.head_bytes(lines) + body)
        except OSError:
            return
        self.linger_close()

    def linger_close(self):
        """Half-closes and drains briefly so unread input does not turn into a reset."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
            self.sock.settimeout(0.5)
            deadline = time.monotonic() + 2.0
            while time.monotonic() < deadline and self.sock.recv(65536):
                pass
        except OSError:
            pass

    # -- control API -----------------------------------------------------

    def control(self, req):
        st = self.state

        def reply(status, obj):
            return self.send(req, status, json_bytes(obj))

        def body_json():
            try:
                return json.loads(req.body.decode("utf-8")) if req.body.strip() else {}
            except (UnicodeDecodeError, ValueError) as exc:
                raise ScriptError("body is not JSON: %s" % exc)

        key = (req.method, req.route)
        try:
            if key == ("GET", "/__control/requests"):
                return reply(200, {"requests": st.recorded_copy()})
            if key == ("DELETE", "/__control/requests"):
                st.clear_recorded()
                return reply(200, {"ok": True})
            if key == ("POST", "/__control/script"):
                obj = body_json()
                scripts = obj if isinstance(obj, list) else [obj]
                parsed = [parse_script(s) for s in scripts]
                for script in parsed:
                    st.add_script(script)
                return reply(200, {"ok": True, "count": len(parsed)})
            if key == ("GET", "/__control/script"):
                return reply(200, {"scripts": st.list_scripts()})
            if key == ("DELETE", "/__control/script"):
                st.clear_scripts()
                return reply(200, {"ok": True})
            if key == ("GET", "/__control/state"):
                return reply(200, st.snapshot())
            if key == ("POST", "/__control/state"):
                return reply(200, st.update(body_json()))
            if key == ("POST", "/__control/reset"):
                st.reset()
                return reply(200, {"ok": True})
            if key == ("POST", "/__control/stop"):
                reply(200, {"ok": True})
                self.server.request_stop()
                return False
        except ScriptError as exc:
            return reply(400, {"error": str(exc)})
        return reply(404, {"error": "no such control route: %s %s" % key})


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    request_queue_size = 128
    # On Windows SO_REUSEADDR would let a second service share the port.
    allow_reuse_address = os.name != "nt"

    def __init__(self, address, family, state, quiet):
        self.address_family = family
        self.state = state
        self.quiet = quiet
        self.stop_requested = threading.Event()
        super().__init__(address, Handler, bind_and_activate=False)
        if os.name == "nt" and hasattr(socket, "SO_EXCLUSIVEADDRUSE"):
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_EXCLUSIVEADDRUSE, 1)
        try:
            self.server_bind()
            self.server_activate()
        except BaseException:
            self.server_close()
            raise

    def request_stop(self):
        self.stop_requested.set()



def resolve_host(host):
    """Returns (address, family) for a loopback host, or None for anything else."""
    if host.lower() == "localhost":
        host = "127.0.0.1"
    try:
        addr = ipaddress.ip_address(host.strip("[]"))
    except ValueError:
        return None
    if not addr.is_loopback:
        return None
    return str(addr), socket.AF_INET6 if addr.version == 6 else socket.AF_INET


def process_alive(pid):
    if os.name == "nt":
        import ctypes
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.OpenProcess.restype = ctypes.c_void_p
        handle = kernel32.OpenProcess(0x00100000, False, pid)  # SYNCHRONIZE
        if not handle:
            return ctypes.get_last_error() == 5  # access denied: it exists
        try:
            return kernel32.WaitForSingleObject(ctypes.c_void_p(handle), 0) != 0
        finally:
            kernel32.CloseHandle(ctypes.c_void_p(handle))
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:  # a zombie has ended even though its pid still answers
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return True


def watch_parent(pid, stop):
    original_ppid = os.getppid()
    while not stop.wait(0.5):
        gone = not process_alive(pid)
        if not gone and pid == original_ppid and os.name != "nt":
            gone = os.getppid() != pid  # we were handed to another parent
        if gone:
            stop.set()
            return


def watch_stdin(stop):
    # The raw descriptor, not sys.stdin: a daemon thread blocked inside the
    # buffered reader would abort the interpreter's shutdown.
    try:
        fd = sys.stdin.fileno()
        while os.read(fd, 4096):
            pass
    except (OSError, ValueError, AttributeError):
        pass
    stop.set()


def load_scenario(path, state):
    with open(path, "rb") as f:
        data = json.loads(f.read().decode("utf-8"))
    if not isinstance(data, dict):
        raise ScriptError("a scenario must be a JSON object")
    unknown = set(data) - {"state", "scripts"}
    if unknown:
        raise ScriptError("unknown scenario keys: %s" % ", ".join(sorted(unknown)))
    scripts = [parse_script(s) for s in data.get("scripts", [])]
    if "state" in data:
        state.update(data["state"])
    state.initial = state.snapshot()  # a control reset returns to the scenario's state
    for script in scripts:
        state.add_script(script)


def front_end_port():
    """The front end's ServicePort, or None where its header is not found."""
    try:
        with open(FRONT_END_ADDRESS_HEADER, encoding="utf-8") as f:
            match = re.search(r"^constexpr WORD ServicePort = (\d+);", f.read(), re.M)
    except OSError:
        return None
    return int(match.group(1)) if match else None


def main(argv=None):
    global MAX_BODY
    parser = argparse.ArgumentParser(description="Stand-in Quorvex service (loopback only).")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to bind")
    parser.add_argument("--port", type=int,
                        help="0 picks a free port; default: the front end's ServicePort")
    parser.add_argument("--scenario", help="JSON file with initial state and scripts")
    parser.add_argument("--parent-pid", type=int, help="exit when this process is gone")
    parser.add_argument("--exit-on-stdin-eof", action="store_true",
                        help="exit when standard input reaches its end")
    parser.add_argument("--quiet", action="store_true", help="no per-request log lines")
    parser.add_argument("--max-body", type=int, default=MAX_BODY,
                        help="largest request body taken, in bytes (scripts included)")
    args = parser.parse_args(argv)
    if args.port is None:
        args.port = front_end_port()
        if args.port is None:
            sys.stderr.write("quorvex_service: no --port, and no ServicePort in %s\n"
                             % FRONT_END_ADDRESS_HEADER)
            return 2

    resolved = resolve_host(args.host)
    if resolved is None:
        sys.stderr.write("quorvex_service: refusing to bind %r: only loopback addresses\n"
                         % args.host)
        return 2
    if not 0 <= args.port <= 65535:
        sys.stderr.write("quorvex_service: bad port %d\n" % args.port)
        return 2
    host, family = resolved

    state = ServiceState()
    if args.scenario:
        try:
            load_scenario(args.scenario, state)
        except (OSError, ValueError) as exc:
            sys.stderr.write("quorvex_service: bad scenario %s: %s\n" % (args.scenario, exc))
            return 2

    try:
        MAX_BODY = args.max_body
        server = Server((host, args.port), family, state, args.quiet)
    except OSError as exc:
        sys.stderr.write("quorvex_service: cannot listen on %s:%d: %s\n" % (host, args.port, exc))
        return 1

    stop = server.stop_requested
    signalled = []

    def on_signal(signum, frame):
        # No stop.set() here: the handler runs in the main thread, which may be holding
        # that event's own lock inside stop.wait(), and would then wait on itself forever.
        signalled.append(signum)

    for name in ("SIGINT", "SIGTERM", "SIGBREAK", "SIGHUP"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), on_signal)
    if args.parent_pid:
        threading.Thread(target=watch_parent, args=(args.parent_pid, stop), daemon=True).start()
    if args.exit_on_stdin_eof:
        threading.Thread(target=watch_stdin, args=(stop,), daemon=True).start()

    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                               daemon=True)
    serving.start()
    port = server.server_address[1]
    shown = "[%s]" % host if family == socket.AF_INET6 else host
    sys.stdout.write("listening on http://%s:%d\n" % (shown, port))
    sys.stdout.flush()

    while not signalled and not stop.wait(0.5):
        pass
    state.stopping.set()
    server.shutdown()
    server.server_close()
    if not args.quiet:
        sys.stderr.write("[service] stopped\n")
    return 0


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    sys.stderr.flush()
    # Connection threads may still be blocked in socket calls; do not wait for them.
    os._exit(code)
