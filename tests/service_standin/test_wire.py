"""Scripted answers on the wire (raw sockets) and the service's resistance to bad input."""

import socket
import time
import unittest

from support import Service, dechunk, exchange, get_header, parse_response, read_all, request_bytes


class ScriptedAnswerTest(unittest.TestCase):
    def setUp(self):
        self.svc = Service.start()
        self.addCleanup(self.svc.stop)

    def get(self, target="api/getTunnelStat", method="GET"):
        return parse_response(exchange(self.svc.port, request_bytes(method, target)))

    def test_status_and_body_byte_exact(self):
        cases = [
            (200, b""), (200, b'{"status":0}\x00{"status":1}'), (200, b"{not json"),
            (200, b"null"), (200, b"[0]"), (201, b'{"status":"0"}'), (400, b'{"status":2}'),
            (404, b"missing"), (500, b"\xff\xfe%s%d"), (200, "{\"status\":\"开\"}".encode()),
        ]
        for status, body in cases:
            with self.subTest(status=status, body=body):
                # Relative script path must match the absolute request target.
                self.svc.script("GET", "api/getTunnelStat", status, body)
                got, headers, data, rest = self.get("/api/getTunnelStat")
                self.assertEqual((got, data, rest), (status, body, b""))
                self.assertEqual(get_header(headers, "Content-Length"), str(len(body)))
        self.assertEqual(self.svc.state()["tunnel"], 0)

    def test_redirects_carry_location_and_body(self):
        for status in (301, 302):
            self.svc.script("PUT", "/api/closeByUser/1", status, b"moved",
                            headers={"Location": "http://127.0.0.1:1/elsewhere"})
            got, headers, data, _ = self.get("api/closeByUser/1", "PUT")
            self.assertEqual((got, data), (status, b"moved"))
            self.assertEqual(get_header(headers, "Location"), "http://127.0.0.1:1/elsewhere")

    def test_chunks_arrive_in_order_with_delays(self):
        chunks = [b'{"sta', b'tus"', b"\x00", b":1}"]
        self.svc.script("GET", "/api/getTunnelStat", chunks=chunks, chunk_delay=0.2)
        with socket.create_connection(("127.0.0.1", self.svc.port), timeout=5) as s:
            s.sendall(request_bytes("GET", "api/getTunnelStat"))
            start = time.monotonic()
            raw = read_all(s)
            took = time.monotonic() - start
        status, headers, wire, _ = parse_response(raw)
        self.assertEqual(status, 200)
        self.assertEqual(get_header(headers, "Transfer-Encoding"), "chunked")
        self.assertIsNone(get_header(headers, "Content-Length"))
        body, pieces = dechunk(wire)
        self.assertEqual(pieces, chunks)
        self.assertGreaterEqual(took, 0.6)  # three gaps between four chunks

        # Raw mode: one Content-Length, pieces written one after another.
        self.svc.script("GET", "/api/getTunnelStat", chunks=chunks, chunk_mode="raw")
        status, headers, body, _ = self.get()
        self.assertEqual(body, b"".join(chunks))
        self.assertEqual(get_header(headers, "Content-Length"), str(len(body)))

    def test_delay_once_and_clear(self):
        self.svc.script("GET", "/api/getTunnelStat", 200, b"late", delay=0.5, once=True)
        start = time.monotonic()
        self.assertEqual(self.get()[2], b"late")
        self.assertGreaterEqual(time.monotonic() - start, 0.5)
        self.assertEqual(self.get()[2], b'{"status":0}')  # once: consumed

        # Once-only answers queue in order ahead of a standing one.
        self.svc.script("GET", "/api/getTunnelStat", body="standing")
        self.svc.script("GET", "/api/getTunnelStat", body="first", once=True)
        self.svc.script("GET", "/api/getTunnelStat", body="second", once=True)
        self.assertEqual([self.get()[2] for _ in range(4)],
                         [b"first", b"second", b"standing", b"standing"])
        self.svc.clear_scripts()
        self.assertEqual(self.get()[2], b'{"status":0}')

    def test_effect_keeps_the_route_working(self):
        self.svc.script("PUT", "/api/connectLocation", 500, b"", effect=True)
        self.assertEqual(self.get("api/connectLocation", "PUT")[0], 500)
        self.assertEqual(self.svc.state()["tunnel"], 1)

    def test_hang_close_and_reset(self):
        self.svc.script("GET", "/api/getTunnelStat", action="hang")
        self.svc.script("PUT", "/api/disconnectLocation", action="close")
        self.svc.script("PUT", "/api/closeByUser/1", action="reset")
        hung = socket.create_connection(("127.0.0.1", self.svc.port), timeout=1.0)
        self.addCleanup(hung.close)
        hung.sendall(request_bytes("GET", "api/getTunnelStat"))
        with self.assertRaises(socket.timeout):
            hung.recv(1)
        self.assertEqual(exchange(self.svc.port, request_bytes("PUT", "api/disconnectLocation")), b"")
        with socket.create_connection(("127.0.0.1", self.svc.port), timeout=5) as s:
            s.sendall(request_bytes("PUT", "api/closeByUser/1"))
            with self.assertRaises(ConnectionResetError):
                while s.recv(65536):
                    pass
        # All three were recorded, the hung one first, and nothing else waits on them.
        self.assertEqual([r["path"] for r in self.svc.requests()],
                         ["api/getTunnelStat", "api/disconnectLocation", "api/closeByUser/1"])
        self.assertEqual(self.get("/")[0], 200)
        # The hung answer ends when the service stops.
        self.svc.stop()
        hung.settimeout(5)
        self.assertEqual(hung.recv(1), b"")

    def test_raw_answer_written_verbatim(self):
        raw = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"status\":1}"
        self.svc.script("GET", "/api/getTunnelStat", raw=raw)
        self.assertEqual(exchange(self.svc.port, request_bytes("GET", "api/getTunnelStat")), raw)


class BadInputTest(unittest.TestCase):
    def test_malformed_and_oversized_requests_get_400(self):
        cases = {
            "garbage line": b"garbage\r\n\r\n",
            "unknown version": b"GET / HTTP/9.9\r\n\r\n",
            "no version": b"GET /\r\n\r\n",
            "control char in target": b"GET /a\x01b HTTP/1.1\r\n\r\n",
            "bad method": b"G(T / HTTP/1.1\r\n\r\n",
            "long request line": b"GET /" + b"a" * 10000 + b" HTTP/1.1\r\n\r\n",
            "long header": b"GET / HTTP/1.1\r\nX: " + b"b" * 10000 + b"\r\n\r\n",
            "many headers": b"GET / HTTP/1.1\r\n" + b"X: y\r\n" * 200 + b"\r\n",
            "header without colon": b"GET / HTTP/1.1\r\nNoColon\r\n\r\n",
            "folded header": b"GET / HTTP/1.1\r\nX: a\r\n  b\r\n\r\n",
            "bad length": b"PUT / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
            "two lengths": b"PUT / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
            "huge body": b"PUT /api/connectLocation HTTP/1.1\r\nContent-Length: 99999999\r\n\r\nab",
            "length and chunked": b"PUT / HTTP/1.1\r\nContent-Length: 1\r\n"
                                  b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            "bad chunk size": b"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            "unknown coding": b"PUT / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
        }
        with Service.start() as svc:
            for name, data in cases.items():
                with self.subTest(name):
                    raw = exchange(svc.port, data)
                    status, headers, _, _ = parse_response(raw)
                    self.assertEqual(status, 400)
                    self.assertEqual(get_header(headers, "Connection"), "close")
                    self.assertEqual(svc.call("GET", "/api/getTunnelStat")[:3:2],
                                     (200, b'{"status":0}'))
            # A client that connects and leaves without a word is no request.
            socket.create_connection(("127.0.0.1", svc.port)).close()
            self.assertEqual(svc.state()["tunnel"], 0)  # the huge PUT never ran
            self.assertEqual(svc.call("GET", "/")[0], 200)


if __name__ == "__main__":
    unittest.main()
