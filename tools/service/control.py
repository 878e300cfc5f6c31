"""Client for the stand-in Quorvex service, for tests.

    from control import Service
    with Service.start() as svc:              # free port; Service.start(SERVICE_PORT) for the
                                              # front end's (tests/e2e/harness.py)
        svc.script("GET", "api/getTunnelStat", body='{"status":"0"}')
        ...                                   # point the front end at svc.port
        reqs = svc.wait_for(lambda r: r["path"].endswith("getTunnelStat"))
        svc.state()                           # {"tunnel": 0, "close_by_user": 0, "brand": None, ...}

Standard library only. The child service ends with the test process: it gets
--parent-pid and --exit-on-stdin-eof, and stop() closes its standard input.
"""

import base64
import http.client
import json
import os
import queue
import subprocess
import sys
import threading
import time

SERVICE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "quorvex_service.py")


class ServiceError(RuntimeError):
    pass


class Service:
    def __init__(self, port, host="127.0.0.1", process=None):
        self.host = host
        self.port = port
        self.process = process

    # -- life cycle ------------------------------------------------------

    @classmethod
    def start(cls, port=0, scenario=None, args=(), quiet=True, timeout=15.0, stderr=None):
        """Starts the service as a child process and waits for its listening line.

        scenario may be a file name or a dict (written to a temporary file)."""
        cmd = [sys.executable, SERVICE_SCRIPT, "--port", str(port),
               "--parent-pid", str(os.getpid()), "--exit-on-stdin-eof"]
        scenario_file = None
        if isinstance(scenario, dict):
            import tempfile
            fd, scenario_file = tempfile.mkstemp(prefix="quorvex-scenario-", suffix=".json")
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump(scenario, f)
            scenario = scenario_file
        if scenario:
            cmd += ["--scenario", str(scenario)]
        if quiet:
            cmd.append("--quiet")
        cmd += list(args)
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=stderr)
        lines = queue.Queue()

        def read_stdout():
            for raw in proc.stdout:
                lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
            lines.put(None)

        threading.Thread(target=read_stdout, daemon=True).start()
        try:
            line = lines.get(timeout=timeout)
        except queue.Empty:
            line = "(nothing within %.0f s)" % timeout
        prefix = "listening on http://"
        if not line or not line.startswith(prefix):
            proc.kill()
            proc.wait()
            if scenario_file:
                os.unlink(scenario_file)
            raise ServiceError("service did not start: %r (exit %s)" % (line, proc.returncode))
        if scenario_file:
            os.unlink(scenario_file)
        hostport = line[len(prefix):]
        host, _, port_text = hostport.rpartition(":")
        return cls(int(port_text), host.strip("[]"), proc)

    @classmethod
    def attach(cls, port, host="127.0.0.1"):
        """Uses a service that is already running on `port` (not stopped by stop())."""
        return cls(port, host)

    def stop(self, timeout=5.0):
        """Ends the child service; returns its exit code (None if attached)."""
        proc = self.process
        if proc is None:
            return None
        if proc.poll() is None:
            try:
                proc.stdin.close()
            except OSError:
                pass
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                proc.terminate()
                try:
                    proc.wait(timeout)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if proc.stdout:
            proc.stdout.close()
        return proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def base_url(self):
        return "http://%s:%d" % (self.host if ":" not in self.host else "[%s]" % self.host,
                                 self.port)

    def url(self, path=""):
        return self.base_url + "/" + path.lstrip("/")

    # -- HTTP ------------------------------------------------------------

    def call(self, method, path, body=None, headers=None, timeout=10.0):
        """One request on a fresh connection: (status, headers list, body bytes)."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode("utf-8")
            conn.request(method, path, body=body, headers=headers or {})
            res = conn.getresponse()
            return res.status, res.getheaders(), res.read()
        finally:
            conn.close()

    def _control(self, method, route, obj=None):
        status, _, data = self.call(method, "/__control/" + route, obj)
        reply = json.loads(data.decode("utf-8")) if data else None
        if status != 200:
            raise ServiceError("%s /__control/%s -> %d %s" % (method, route, status, reply))
        return reply

    # -- control API -----------------------------------------------------

    def requests(self):
        """Recorded requests in arrival order; each has "body" (bytes) added."""
        reqs = self._control("GET", "requests")["requests"]
        for r in reqs:
            r["body"] = base64.b64decode(r["body_b64"])
        return reqs

    def clear(self):
        self._control("DELETE", "requests")

    def script(self, method="GET", path="/", status=200, body=None, **options):
        """Scripts the answer to method+path. body may be str or bytes; other
        keys as the control API takes them (headers, chunks=[bytes...],
        chunk_delay, chunk_mode, delay, action, once, effect, raw=bytes, reason)."""
        spec = {"method": method, "path": path, "status": status}
        if isinstance(body, bytes):
            spec["body_b64"] = base64.b64encode(body).decode("ascii")
        elif body is not None:
            spec["body"] = body
        if "chunks" in options:
            spec["chunks_b64"] = [base64.b64encode(c).decode("ascii") for c in options.pop("chunks")]
        if "raw" in options:
            spec["raw_b64"] = base64.b64encode(options.pop("raw")).decode("ascii")
        spec.update(options)
        return self._control("POST", "script", spec)

    def clear_scripts(self):
        self._control("DELETE", "script")

    def state(self):
        return self._control("GET", "state")

    def set_state(self, **values):
        return self._control("POST", "state", values)

    def reset(self):
        """Clears recording and scripts and returns to the start-up state."""
        self._control("POST", "reset")

    def wait_for(self, predicate, timeout=15.0, count=1, interval=0.05):
        """Waits until at least count recorded requests satisfy predicate;
        returns the matching requests."""
        deadline = time.monotonic() + timeout
        while True:
            found = [r for r in self.requests() if predicate(r)]
            if len(found) >= count:
                return found
            if time.monotonic() >= deadline:
                raise ServiceError("timed out waiting for %d request(s); have %d"
                                   % (count, len(found)))
            time.sleep(interval)


def header(request, name):
    """First value of a header in a recorded request, or None."""
    for key, value in request["headers"]:
        if key.lower() == name.lower():
            return value
    return None
