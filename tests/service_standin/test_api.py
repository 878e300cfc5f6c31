"""The service's own API, its recording and control routes, and its command line."""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from support import SERVICE_SCRIPT, Service, exchange, get_header, parse_response, request_bytes

FRONT_END_HEADERS = [("Accept", "application/json"), ("Content-Type", "application/json")]
BRAND_ESCAPED = "Windows%2010%20%E5%AE%B6%E5%BA%AD%E4%B8%AD%E6%96%87%E7%89%88"


class ApiTest(unittest.TestCase):
    def setUp(self):
        self.svc = Service.start()
        self.addCleanup(self.svc.stop)

    def send(self, method, target, headers=FRONT_END_HEADERS, body=b""):
        return parse_response(exchange(self.svc.port, request_bytes(method, target, headers, body)))

    def test_api_table(self):
        # Run in order: each row may depend on the state the rows before left.
        rows = [
            # method, target as sent, status, body (None: not checked), state after
            ("GET", "api/getTunnelStat", 200, {"status": 0}, {"tunnel": 0}),
            ("PUT", "api/connectLocation", 200, None, {"tunnel": 1}),
            ("GET", "api/getTunnelStat", 200, {"status": 1}, {}),
            ("GET", "/api/getTunnelStat", 200, {"status": 1}, {}),
            ("PUT", "api/disconnectLocation", 200, None, {"tunnel": 0}),
            ("GET", "api/getTunnelStat", 200, {"status": 0}, {}),
            ("PUT", "api/disconnectLocation", 200, None, {"tunnel": 0}),
            ("PUT", "api/closeByUser/1", 200, None, {"close_by_user": 1}),
            ("PUT", "/api/closeByUser/1", 200, None, {"close_by_user": 2}),
            ("PUT", "api/brandByUser/Windows%207%20Ultimate", 200, None,
             {"brand": "Windows 7 Ultimate"}),
            ("PUT", "api/brandByUser/" + BRAND_ESCAPED, 200, None,
             {"brand": "Windows 10 家庭中文版"}),
            ("GET", "api/nothingHere", 404, None, {}),
            ("GET", "api/disconnectLocation", 405, None, {"tunnel": 0}),
            ("GET", "/favicon.ico", 204, None, {}),
        ]
        for method, target, status, body, after in rows:
            with self.subTest(method=method, target=target):
                got, headers, data, _ = self.send(method, target)
                self.assertEqual(got, status)
                if status == 200:
                    # Every API answer is a short JSON text.
                    self.assertEqual(get_header(headers, "Content-Type"), "application/json")
                    parsed = json.loads(data.decode("utf-8"))
                    if body is not None:
                        self.assertEqual(parsed, body)
                        self.assertEqual(data, json.dumps(body, separators=(",", ":")).encode())
                state = self.svc.state()
                for key, value in after.items():
                    self.assertEqual(state[key], value)

    def test_page_routes(self):
        status, headers, html, _ = self.send("GET", "/", [])
        self.assertEqual(status, 200)
        self.assertTrue(get_header(headers, "Content-Type").startswith("text/html"))
        self.assertIn(b'<input type="checkbox" id="vpn_switch"', html)
        self.assertIn(b"Quorvex", html)
        for asset in ("/app.js", "/app.css"):
            self.assertEqual(self.send("GET", asset, [])[0], 200, asset)

    def test_recording_holds_every_request_as_sent(self):
        self.svc.call("GET", "/__control/state")  # control traffic is not recorded
        self.send("GET", "api/getTunnelStat")
        self.send("PUT", "api/closeByUser/1", FRONT_END_HEADERS + [("Content-Length", "2")], b"{}")
        chunked = FRONT_END_HEADERS + [("Transfer-Encoding", "chunked")]
        self.send("PUT", "/api/brandByUser/x", chunked, b"3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n")
        self.send("GET", "/nowhere?x=1", [("X-Dup", "1"), ("X-Dup", "2")])
        reqs = self.svc.requests()
        self.assertEqual([(r["method"], r["path"]) for r in reqs], [
            ("GET", "api/getTunnelStat"),
            ("PUT", "api/closeByUser/1"),
            ("PUT", "/api/brandByUser/x"),
            ("GET", "/nowhere?x=1"),
        ])
        self.assertEqual([tuple(h) for h in reqs[0]["headers"]],
                         [("Host", "127.0.0.1")] + FRONT_END_HEADERS + [("Connection", "close")])
        self.assertEqual(reqs[0]["body"], b"")
        self.assertEqual(reqs[1]["body"], b"{}")
        self.assertEqual(reqs[2]["body"], b"abcde")
        self.assertEqual([v for k, v in reqs[3]["headers"] if k == "X-Dup"], ["1", "2"])
        times = [r["time"] for r in reqs]
        self.assertEqual(times, sorted(times))
        self.assertLess(abs(times[-1] - time.time()), 5)
        self.svc.clear()
        self.assertEqual(self.svc.requests(), [])

    def test_concurrent_and_keep_alive(self):
        # Page, window thread and monitor thread talk at once; none may wait
        # for another. One client holds a half-sent request meanwhile.
        stalled = socket.create_connection(("127.0.0.1", self.svc.port))
        self.addCleanup(stalled.close)
        stalled.sendall(b"GET /api/getTunnelStat HTTP/1.1\r\nHost: x\r\n")
        results = []

        def worker(i):
            status, _, body, _ = self.send("GET", "api/getTunnelStat?n=%d" % i)
            results.append((status, body))

        threads = [threading.Thread(target=worker, args=(i,)) for i in range(24)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(10)
        self.assertEqual(results, [(200, b'{"status":0}')] * 24)

        # Three pipelined requests on one connection come back in order.
        keep = b"".join(request_bytes("GET", p, close=False)
                        for p in ("api/getTunnelStat", "/nowhere")) \
            + request_bytes("PUT", "api/connectLocation")
        raw = exchange(self.svc.port, keep)
        first = parse_response(raw)
        second = parse_response(first[3])
        third = parse_response(second[3])
        self.assertEqual([first[0], second[0], third[0]], [200, 404, 200])
        self.assertEqual(get_header(first[1], "Connection"), "keep-alive")
        self.assertEqual(get_header(third[1], "Connection"), "close")
        self.assertEqual(third[3], b"")
        self.assertEqual(self.svc.state()["tunnel"], 1)

    def test_control_state_and_errors(self):
        self.assertEqual(self.svc.set_state(tunnel=1)["tunnel"], 1)
        self.assertEqual(self.send("GET", "api/getTunnelStat")[2], b'{"status":1}')
        for bad in ({"tunnel": 2}, {"tunnel": True}, {"nosuch": 1}):
            status, _, _ = self.svc.call("POST", "/__control/state", bad)
            self.assertEqual(status, 400, bad)
        for bad in ({"path": "/x", "action": "dance"}, {"path": "/x", "status": "200"},
                    {"path": "/x", "body": "a", "body_b64": "YQ=="}, {"method": "GET"},
                    {"path": "/x", "body_b64": "***"}):
            status, _, _ = self.svc.call("POST", "/__control/script", bad)
            self.assertEqual(status, 400, bad)
        self.assertEqual(self.svc.call("POST", "/__control/state", b"{nope")[0], 400)
        self.assertEqual(self.svc.state()["tunnel"], 1)
        self.assertEqual(self.svc.requests()[-1]["path"], "api/getTunnelStat")


class CommandLineTest(unittest.TestCase):
    def launch(self, *args, **kw):
        proc = subprocess.Popen([sys.executable, SERVICE_SCRIPT, "--quiet"] + list(args),
                                stdin=kw.get("stdin", subprocess.DEVNULL),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait(),
                                 proc.stdout.close(), proc.stderr.close()))
        return proc

    def listening_port(self, proc):
        line = proc.stdout.readline().decode()
        self.assertRegex(line, r"^listening on http://127\.0\.0\.1:\d+\n$")
        return int(line.rsplit(":", 1)[1])

    def test_refuses_non_loopback_host(self):
        for host in ("0.0.0.0", "192.168.1.10", "::", "example.com"):
            with self.subTest(host=host):
                proc = self.launch("--host", host, "--port", "0")
                self.assertEqual(proc.wait(10), 2)
                self.assertIn(b"loopback", proc.stderr.read())
                self.assertEqual(proc.stdout.read(), b"")

    def test_busy_port_fails(self):
        with Service.start() as svc:
            proc = self.launch("--port", str(svc.port))
            self.assertEqual(proc.wait(10), 1)

    def test_stops_on_signal_stdin_eof_and_parent_exit(self):
        proc = self.launch("--port", "0")
        self.listening_port(proc)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), 0)

        proc = self.launch("--port", "0")
        self.listening_port(proc)
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(10), 0)

        proc = self.launch("--port", "0", "--exit-on-stdin-eof", stdin=subprocess.PIPE)
        self.listening_port(proc)
        proc.stdin.close()
        self.assertEqual(proc.wait(10), 0)

        svc = Service.start()
        self.assertEqual(svc.call("POST", "/__control/stop")[0], 200)
        self.assertEqual(svc.process.wait(10), 0)
        self.assertEqual(Service.start().stop(), 0)  # stdin closed

        parent = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        self.addCleanup(lambda: (parent.poll() is None and parent.kill(), parent.wait()))
        proc = self.launch("--port", "0", "--parent-pid", str(parent.pid))
        port = self.listening_port(proc)
        time.sleep(0.7)
        self.assertIsNone(proc.poll())
        parent.kill()
        parent.wait()
        self.assertEqual(proc.wait(10), 0)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=2).close()

    def test_scenario_at_start(self):
        scenario = {"state": {"tunnel": 1},
                    "scripts": [{"method": "PUT", "path": "api/closeByUser/1", "status": 201,
                                 "body": "bye%s"}]}
        with Service.start(scenario=scenario) as svc:
            self.assertEqual(svc.call("GET", "/api/getTunnelStat")[2], b'{"status":1}')
            status, _, body = svc.call("PUT", "/api/closeByUser/1")
            self.assertEqual((status, body), (201, b"bye%s"))
            self.assertEqual(svc.state()["close_by_user"], 0)  # scripted: no effect
            svc.set_state(tunnel=0)
            svc.reset()  # back to the scenario's state, scripts cleared
            self.assertEqual(svc.state()["tunnel"], 1)
            self.assertEqual(svc.call("PUT", "/api/closeByUser/1")[0], 200)
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            f.write('{"scripts": [{"path": "/x", "action": "explode"}]}')
        self.addCleanup(os.unlink, f.name)
        proc = self.launch("--port", "0", "--scenario", f.name)
        self.assertEqual(proc.wait(10), 2)
        self.assertIn(b"explode", proc.stderr.read())


if __name__ == "__main__":
    unittest.main()
