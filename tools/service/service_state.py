"""The stand-in service's shared state, and the checking of scripted answers and scenarios."""

import base64
import json
import threading
from http import HTTPStatus

ACTIONS = ("answer", "hang", "close", "reset")
CHUNK_MODES = ("chunked", "raw")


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

