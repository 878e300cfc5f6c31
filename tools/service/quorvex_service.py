#!/usr/bin/env python3
"""Stand-in for the Quorvex service: the page, the small tunnel API and a
loopback-only control API for tests.

Run:  python3 tools/service/quorvex_service.py [--port PORT] [--scenario FILE]
          [--parent-pid PID] [--exit-on-stdin-eof] [--quiet] [--host 127.0.0.1]

Python 3 standard library only, so it runs wherever the front end is tested.
This file holds the command line, the listening server and the watches on the
parent process and standard input; service_handler.py answers the connections
and service_state.py holds what they share.
"""

import argparse
import ipaddress
import os
import re
import signal
import socket
import socketserver
import sys
import threading

import service_handler
from service_handler import Handler
from service_state import ServiceState, load_scenario

# Without --port the stand-in listens where the front end asks: ServicePort in the front
# end's own header, read there so that the number is written once. A copy of the stand-in
# outside the repository has no header to read and needs --port.
FRONT_END_ADDRESS_HEADER = os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
    "service", "service_address.h")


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



def front_end_port():
    """The front end's ServicePort, or None where its header is not found."""
    try:
        with open(FRONT_END_ADDRESS_HEADER, encoding="utf-8") as f:
            match = re.search(r"^constexpr WORD ServicePort = (\d+);", f.read(), re.M)
    except OSError:
        return None
    return int(match.group(1)) if match else None


def main(argv=None):
    parser = argparse.ArgumentParser(description="Stand-in Quorvex service (loopback only).")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to bind")
    parser.add_argument("--port", type=int,
                        help="0 picks a free port; default: the front end's ServicePort")
    parser.add_argument("--scenario", help="JSON file with initial state and scripts")
    parser.add_argument("--parent-pid", type=int, help="exit when this process is gone")
    parser.add_argument("--exit-on-stdin-eof", action="store_true",
                        help="exit when standard input reaches its end")
    parser.add_argument("--quiet", action="store_true", help="no per-request log lines")
    parser.add_argument("--max-body", type=int, default=service_handler.MAX_BODY,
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
        service_handler.MAX_BODY = args.max_body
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
