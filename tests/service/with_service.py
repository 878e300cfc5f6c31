"""Runs one command beside a fresh stand-in service and returns its exit code.

    python3 with_service.py [--port N] [--no-service] [--max-body BYTES] -- COMMAND...

The command gets the service's port in QUORVEX_SERVICE_PORT. --port 0 (the
default) takes a free port; the front end's operations need its own port (the
build's ServicePort, which the test lists pass), which only a test holding the
quorvex_session lock may use. --no-service starts none, so the command meets a
closed port: the one --port names, which it then needs; a port that something
listens on fails the run, naming the process.
"""
import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "service"))

from control import Service  # noqa: E402


def port_holder(port):
    """Who listens on TCP port port in this network namespace ("pid N: command line", or
    "an unknown process"); None when nothing does."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not os.path.exists(table):
            continue
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                    inodes.add("socket:[%s]" % fields[9])
    if not inodes:
        return None
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
            if any(os.readlink("/proc/%s/fd/%s" % (pid, fd)) in inodes for fd in fds):
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
                return "pid %s: %s" % (pid, command)
        except OSError:
            continue  # gone meanwhile, or not ours to read
    return "an unknown process"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--no-service", action="store_true")
    parser.add_argument("--max-body", type=int, help="the stand-in's limit on request bodies")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")
    if args.no_service and not args.port:
        parser.error("--no-service needs the --port that stays closed")

    env = dict(os.environ)
    service = None
    if args.no_service:
        holder = port_holder(args.port)
        if holder:
            print("with_service.py: port %d must stay closed, but %s listens on it"
                  % (args.port, holder), file=sys.stderr)
            return 1
        env["QUORVEX_SERVICE_PORT"] = str(args.port)
    else:
        extra = ["--max-body", str(args.max_body)] if args.max_body else []
        service = Service.start(args.port, args=extra)
        env["QUORVEX_SERVICE_PORT"] = str(service.port)
    try:
        return subprocess.run(command, env=env, stdin=subprocess.DEVNULL).returncode
    finally:
        if service:
            service.stop()


if __name__ == "__main__":
    sys.exit(main())
