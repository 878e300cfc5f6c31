"""The stand-in service's connections: reading requests, its routes, scripted answers, control API.

The HTTP/1.1 handling is written by hand rather than on http.server, because
tests need byte-exact answers, raw chunking, hung and dropped connections, and
the request target recorded exactly as the client sent it.
"""

import base64
import ipaddress
import json
import os
import socket
import socketserver
import struct
import sys
import time
import urllib.parse
from email.utils import formatdate
from http import HTTPStatus

from service_state import ScriptError, normalise_path, parse_script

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

class BadRequest(Exception):
    pass


def json_bytes(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8")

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
