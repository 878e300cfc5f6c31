"""Minimal Chrome DevTools Protocol client over the browser's DevTools pipe, standard library only.

    from cdp import Chromium
    with Chromium() as browser:                 # headless /usr/bin/chromium
        page = browser.new_page()
        page.navigate("data:text/html,<title>Hello</title>")
        page.evaluate("document.title")

Starts Chromium with --remote-debugging-pipe: DevTools travels over two pipes that only
this process holds, so no port is opened that another local process could drive, and the
browser ends when they close. --no-sandbox is passed only when running as root, where
Chromium needs it.
"""

import fcntl
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

DEFAULT_BINARY = os.environ.get("CHROMIUM", "/usr/bin/chromium")


class CdpError(RuntimeError):
    pass


class Pipe:
    """DevTools over --remote-debugging-pipe: JSON messages ended by NUL bytes, on the
    browser's fds 3 (it reads) and 4 (it writes)."""

    def __init__(self, to_browser, from_browser):
        self.to_browser = to_browser
        self.from_browser = from_browser
        self.buffer = b""
        self.send_lock = threading.Lock()

    def send_text(self, text):
        data = text.encode("utf-8") + b"\0"
        with self.send_lock:
            while data:
                data = data[os.write(self.to_browser, data):]

    def recv_message(self):
        """Returns the next message; None once the browser has closed its end."""
        while b"\0" not in self.buffer:
            data = os.read(self.from_browser, 65536)
            if not data:
                return None
            self.buffer += data
        message, self.buffer = self.buffer.split(b"\0", 1)
        return message.decode("utf-8")

    def close(self):
        for fd in (self.to_browser, self.from_browser):
            try:
                os.close(fd)
            except OSError:
                pass


class Connection:
    """One DevTools connection: command replies by id, events per session."""

    def __init__(self, pipe):
        self.pipe = pipe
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
                text = self.pipe.recv_message()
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
        self.pipe.send_text(json.dumps(msg))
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
               "--password-store=basic", "--remote-debugging-pipe",
               "--user-data-dir=" + self.profile]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            cmd.append("--no-sandbox")
        cmd += list(args)
        cmd.append("about:blank")
        self.log = open(os.path.join(self.profile, "chromium.log"), "wb")
        browser_in, to_browser = os.pipe()
        from_browser, browser_out = os.pipe()

        def hand_over_pipes():
            # Out of the way first: either end may itself be fd 3 or 4.
            ends = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (browser_in, browser_out)]
            os.dup2(ends[0], 3)
            os.dup2(ends[1], 4)

        try:
            # Own process group, so a stuck browser can be ended with all its helpers.
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.log,
                                         stderr=subprocess.STDOUT, pass_fds=(3, 4),
                                         preexec_fn=hand_over_pipes, start_new_session=True)
        finally:
            os.close(browser_in)
            os.close(browser_out)
        self.conn = Connection(Pipe(to_browser, from_browser))
        try:
            self.conn.send("Browser.getVersion", timeout=timeout)
        except BaseException:
            self.close()
            raise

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
            conn.pipe.close()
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
