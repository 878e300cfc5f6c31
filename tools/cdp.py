"""Minimal Chrome DevTools Protocol client over a WebSocket, standard library only.

    from cdp import Chromium
    with Chromium() as browser:                 # headless /usr/bin/chromium
        page = browser.new_page()
        page.navigate("http://127.0.0.1:13001/")
        page.evaluate("document.title")

Starts Chromium with --remote-debugging-port=0 and reads the port from the
profile's DevToolsActivePort file, so parallel tests never share a port.
--no-sandbox is passed only when running as root, where Chromium needs it.
"""

import base64
import json
import os
import queue
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

DEFAULT_BINARY = os.environ.get("CHROMIUM", "/usr/bin/chromium")


class CdpError(RuntimeError):
    pass


class WebSocket:
    """Client side of RFC 6455, just enough for DevTools (text frames, ping, close)."""

    def __init__(self, host, port, path, timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode("ascii")
        self.sock.sendall((
            "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
            % (path, host, port, key)).encode("ascii"))
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.sock.recv(4096)
            if not data:
                raise CdpError("DevTools closed during the WebSocket handshake")
            head += data
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise CdpError("WebSocket handshake refused: %r" % head[:200])
        self.sock.settimeout(None)
        self.send_lock = threading.Lock()

    def _recv_exact(self, n):
        while len(self.buffer) < n:
            data = self.sock.recv(max(65536, n - len(self.buffer)))
            if not data:
                raise EOFError("WebSocket closed")
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def send_frame(self, opcode, payload):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i & 3] for i, b in enumerate(payload))
        with self.send_lock:
            self.sock.sendall(head + mask + masked)

    def send_text(self, text):
        self.send_frame(0x1, text.encode("utf-8"))

    def recv_message(self):
        """Returns the next text message; None once the peer has closed."""
        parts = []
        while True:
            b0, b1 = self._recv_exact(2)
            opcode, n = b0 & 0x0F, b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._recv_exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._recv_exact(8))[0]
            mask = self._recv_exact(4) if b1 & 0x80 else None
            payload = self._recv_exact(n)
            if mask:
                payload = bytes(b ^ mask[i & 3] for i, b in enumerate(payload))
            if opcode == 0x8:
                return None
            if opcode == 0x9:
                self.send_frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            parts.append(payload)
            if b0 & 0x80:
                return b"".join(parts).decode("utf-8")

    def close(self):
        try:
            self.send_frame(0x8, b"")
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass


class Connection:
    """One DevTools WebSocket: command replies by id, events per session."""

    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.lock = threading.Lock()
        self.waiting = {}
        self.events = {}          # session id ("" for the browser) -> Queue
        self.closed = False
        threading.Thread(target=self._read, daemon=True).start()

    def _events(self, session):
        with self.lock:
            return self.events.setdefault(session or "", queue.Queue())

    def _read(self):
        try:
            while True:
                text = self.ws.recv_message()
                if text is None:
                    break
                msg = json.loads(text)
                if "id" in msg:
                    with self.lock:
                        slot = self.waiting.pop(msg["id"], None)
                    if slot:
                        slot.put(msg)
                else:
                    self._events(msg.get("sessionId")).put(msg)
        except (OSError, EOFError, ValueError):
            pass
        self.closed = True
        with self.lock:
            for slot in self.waiting.values():
                slot.put(None)
            self.waiting.clear()

    def send(self, method, params=None, session=None, timeout=30.0):
        slot = queue.Queue()
        with self.lock:
            if self.closed:
                raise CdpError("DevTools connection closed")
            self.next_id += 1
            mid = self.next_id
            self.waiting[mid] = slot
        msg = {"id": mid, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        self.ws.send_text(json.dumps(msg))
        try:
            reply = slot.get(timeout=timeout)
        except queue.Empty:
            raise CdpError("no reply to %s within %.0f s" % (method, timeout))
        if reply is None:
            raise CdpError("DevTools connection closed during %s" % method)
        if "error" in reply:
            raise CdpError("%s failed: %s" % (method, reply["error"]))
        return reply.get("result", {})

    def wait_event(self, name, session=None, timeout=30.0, predicate=None, seen=None):
        """Waits for an event; events that do not match go to seen (if given)."""
        q = self._events(session)
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise CdpError("no %s event within %.0f s" % (name, timeout))
            try:
                msg = q.get(timeout=left)
            except queue.Empty:
                continue
            if msg["method"] == name and (predicate is None or predicate(msg["params"])):
                return msg["params"]
            if seen is not None:
                seen.append(msg)


class Page:
    """A page target attached in flat mode."""

    def __init__(self, conn, target_id, session):
        self.conn = conn
        self.target_id = target_id
        self.session = session
        self.seen = []            # events skipped while waiting for others

    def send(self, method, timeout=30.0, **params):
        return self.conn.send(method, params, self.session, timeout)

    def wait_event(self, name, timeout=30.0, predicate=None):
        return self.conn.wait_event(name, self.session, timeout, predicate, self.seen)

    def drain_events(self):
        """All events received so far (including those skipped by wait_event)."""
        q = self.conn._events(self.session)
        while True:
            try:
                self.seen.append(q.get_nowait())
            except queue.Empty:
                return list(self.seen)

    def navigate(self, url, timeout=30.0):
        self.send("Page.enable")
        self.drain_events()
        self.seen.clear()
        self.send("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired", timeout)

    def evaluate(self, expression, await_promise=True, timeout=30.0):
        result = self.send("Runtime.evaluate", timeout=timeout, expression=expression,
                           awaitPromise=await_promise, returnByValue=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise CdpError("script failed: %s" % text)
        return result["result"].get("value")

    def wait_until(self, expression, timeout=15.0, interval=0.05):
        """Polls a script expression until it is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() >= deadline:
                raise CdpError("timed out waiting for: %s" % expression)
            time.sleep(interval)

    def click_at(self, x, y):
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            params = {"type": kind, "x": x, "y": y}
            if kind != "mouseMoved":
                params.update(button="left", clickCount=1)
            self.send("Input.dispatchMouseEvent", **params)

    def click_element(self, selector):
        """Clicks the centre of an element with real mouse events."""
        box = self.evaluate(
            "(function(){var r=document.querySelector(%s).getBoundingClientRect();"
            "return [r.left+r.width/2, r.top+r.height/2];})()" % json.dumps(selector))
        self.click_at(box[0], box[1])

    def set_viewport(self, width, height):
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=False)


class Chromium:
    def __init__(self, binary=DEFAULT_BINARY, args=(), timeout=30.0):
        self.profile = tempfile.mkdtemp(prefix="quorvex-chromium-")
        cmd = [binary, "--headless", "--disable-gpu", "--no-first-run",
               "--no-default-browser-check", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--mute-audio",
               "--password-store=basic", "--remote-debugging-port=0",
               "--user-data-dir=" + self.profile]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            cmd.append("--no-sandbox")
        cmd += list(args)
        cmd.append("about:blank")
        self.log = open(os.path.join(self.profile, "chromium.log"), "wb")
        # Own process group, so a stuck browser can be ended with all its helpers.
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT,
                                     start_new_session=os.name != "nt")
        try:
            port, path = self._wait_port(timeout)
            self.conn = Connection(WebSocket("127.0.0.1", port, path))
        except BaseException:
            self.close()
            raise

    def _wait_port(self, timeout):
        marker = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise CdpError("chromium exited with %s: %s" % (self.proc.returncode,
                                                                self.log_text()[-2000:]))
            try:
                with open(marker) as f:
                    lines = f.read().split("\n")
                if len(lines) >= 2 and lines[1]:
                    return int(lines[0]), lines[1]
            except (OSError, ValueError):
                pass
            time.sleep(0.05)
        raise CdpError("chromium gave no DevTools port within %.0f s" % timeout)

    def log_text(self):
        try:
            with open(os.path.join(self.profile, "chromium.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def new_page(self, url="about:blank"):
        target = self.conn.send("Target.createTarget", {"url": url})["targetId"]
        session = self.conn.send("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        return Page(self.conn, target, session)

    def close(self):
        conn = getattr(self, "conn", None)
        if conn is not None and not conn.closed:
            try:
                conn.send("Browser.close", timeout=5.0)
            except CdpError:
                pass
            conn.ws.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            if os.name != "nt":
                import signal
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except OSError:
                    pass
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
