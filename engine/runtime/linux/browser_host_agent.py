"""The window agent: finds the browser's X windows and places them where the host wants them,
on the host's commands, and follows what the X server tells of them.

Commands (one a line, on the control pipe):
    find W H                 claim the browser window sized W x H that no page has yet
    place SEQ XID PARENT SX SY W H TX TY TW TH SHOW
                             put window XID into X window PARENT (0: park it outside)
                             at screen position SX,SY with size W x H, mapped if SHOW;
                             TX,TY TW x TH: our top-level window's client area on the
                             screen as Wine sees it
    focus XID                our window is the active one: window XID gets the keyboard
    unfocus XID NEXT         it is not: the keyboard leaves XID for X window NEXT (0: none)
Reports (one a line, on the status pipe):
    view native|screencast, browser PID, found W H XID, missing W H, placed SEQ, ended

Who has the keyboard is browser_host_input.py's part of Windows."""

import os
import select
import time

from browser_host_input import Focus
from browser_host_log import TRACE, log

FIND_TIMEOUT = 15.0
MAP_TIMEOUT = 1.0  # for the window manager to map a window shown (ours again, or another)
BROWSER_CLASS = "QuorvexEngine"
PARKED_AT = (-32000, -32000)


class Windows(Focus):
    """The browser's X windows and where the host wants them."""

    def __init__(self):
        from Xlib import X, Xatom, display, error
        from Xlib.support import unix_connect

        # Reach the display the way libX11 does, abstract socket first, so that we talk to
        # the same X server as Wine and the browser even where another server's socket file
        # has the same name (one per network namespace).
        plain = unix_connect._get_unix_socket

        def abstract_first(address):
            if not address.startswith("\0"):
                try:
                    return plain("\0" + address)
                except OSError:
                    pass
            return plain(address)

        unix_connect._get_unix_socket = abstract_first

        self.X = X
        self.Xatom = Xatom
        self.errors = (error.XError, error.BadWindow, error.BadMatch, error.BadDrawable)
        self.display = display.Display()
        # Errors about windows that went away meanwhile are expected; never fatal.
        self.display.set_error_handler(lambda *args: None)
        self.root = self.display.screen().root
        self.claimed = {}  # xid -> window
        self.parents = {}  # xid -> parent xid, 0 when parked
        self.visible = {}
        self.placed = {}  # xid -> (x, y, width, height) in its parent, as last placed
        self.watched = set()  # parents whose focus and moves we follow
        self.inside = set()  # windows the pointer is in
        self.active = set()  # windows whose host window is the active one
        self.take_focus = self.display.intern_atom("WM_TAKE_FOCUS")
        self.held = set()  # parents whose WM_TAKE_FOCUS we have taken away
        self.net_active = self.display.intern_atom("_NET_ACTIVE_WINDOW")
        self.net_check = self.display.intern_atom("_NET_SUPPORTING_WM_CHECK")
        self.net_state = self.display.intern_atom("_NET_WM_STATE")
        self.net_hidden = self.display.intern_atom("_NET_WM_STATE_HIDDEN")
        self.hidden = set()  # windows we have marked hidden

    def fileno(self):
        return self.display.fileno()

    def _browser_windows(self, window, found):
        try:
            children = window.query_tree().children
        except self.errors:
            return
        for child in children:
            try:
                wm_class = child.get_wm_class()
            except self.errors:
                wm_class = None
            if wm_class and wm_class[1] == BROWSER_CLASS:
                found.append(child)
            else:
                # Under a window manager the browser's windows sit inside its frames.
                self._browser_windows(child, found)

    def find(self, width, height):
        found = []
        self._browser_windows(self.root, found)
        if TRACE:
            log("find", width, height, [(hex(w.id), w.get_geometry()._data) for w in found])
        for window in found:
            if window.id in self.claimed:
                continue
            try:
                geometry = window.get_geometry()
                mapped = window.get_attributes().map_state != self.X.IsUnmapped
            except self.errors:
                continue
            if mapped and geometry.width == width and geometry.height == height:
                self.claimed[window.id] = window
                self.parents[window.id] = None
                return window.id
        return None

    def place(self, xid, parent_xid, sx, sy, width, height, top, show):
        """False when the page is to have the keyboard but its window is not viewable yet
        (a manager has still to map ours): to be given once it is."""
        window = self.claimed.get(xid)
        if window is None:
            return True
        focused = True
        width, height = max(1, width), max(1, height)
        try:
            if not show:
                # Before it is unmapped: the browser may not read it afterwards.
                self.mark_hidden(xid, True)
            if parent_xid:
                parent = self.display.create_resource_object("window", parent_xid)
                tx, ty, tw, th = top
                size = parent.get_geometry()
                if (size.width, size.height) == (tw, th):
                    # Wine's X window is our client area: place by Wine's own coordinates,
                    # since the X server's may not have caught up with them, or they with
                    # it (a window manager placing a window shown again).
                    x, y = sx - tx, sy - ty
                else:
                    # The root's origin in the parent's coordinates: screen to parent.
                    origin = parent.translate_coords(self.root, 0, 0)
                    x, y = sx + origin.x, sy + origin.y
            else:
                parent, (x, y) = self.root, PARKED_AT
            if self.parents.get(xid) != parent_xid:
                window.unmap()
                window.reparent(parent, x, y)
                self.parents[xid] = parent_xid
                self.visible[xid] = False
                if parent_xid and parent_xid not in self.watched:
                    parent.change_attributes(event_mask=self.X.FocusChangeMask |
                                             self.X.StructureNotifyMask)
                    self.watched.add(parent_xid)
                if parent_xid:
                    window.change_attributes(event_mask=self.X.EnterWindowMask |
                                             self.X.LeaveWindowMask |
                                             self.X.StructureNotifyMask)
            if TRACE:
                log("at", x, y, "in", hex(parent.id))
            window.configure(x=x, y=y, width=width, height=height)
            self.placed[xid] = (x, y, width, height)
            if show and not self.visible.get(xid):
                window.map()
            elif not show and self.visible.get(xid):
                window.unmap()
                self.inside.discard(xid)
            if show:
                self.mark_hidden(xid, False)
            if not show or not parent_xid:
                self.active.discard(xid)
                self.release_focus()
            self.visible[xid] = show
            self.display.sync()
            if show and parent_xid:
                self.tell_position(xid)
                if xid in self.active or self.focus_owner() == parent_xid:
                    # The host may have asked for the keyboard while the page was hidden.
                    if not self.focus(xid):
                        focused = False
                    self.hold_focus(xid)
        except self.errors:
            pass
        return focused

    def mark_hidden(self, xid, hidden):
        """An unmapped window's page still counts as visible to the browser
        (document.visibilityState "visible", animation frames running). A window manager
        marks an iconified window _NET_WM_STATE_HIDDEN, and the browser hides its page for
        that: so do we for a window that is not shown (no manager manages these)."""
        if (xid in self.hidden) == hidden:
            return
        window = self.claimed[xid]
        state = window.get_full_property(self.net_state, self.X.AnyPropertyType)
        atoms = [a for a in (state.value if state else []) if a != self.net_hidden]
        if hidden:
            atoms.append(self.net_hidden)
            self.hidden.add(xid)
        else:
            self.hidden.discard(xid)
        window.change_property(self.net_state, self.Xatom.ATOM, 32, atoms)

    def tell_position(self, xid):
        """The browser places its popups and tooltips by where it believes its window is on
        the screen, and a window inside another learns nothing when the outer one moves:
        tell it, as a window manager tells the windows it moves, in root coordinates."""
        from Xlib.protocol import event as xevent

        window = self.claimed[xid]
        geometry = window.get_geometry()
        at = window.translate_coords(self.root, 0, 0)
        notice = xevent.ConfigureNotify(event=window, window=window, above_sibling=self.X.NONE,
                                        x=-at.x, y=-at.y, width=geometry.width,
                                        height=geometry.height, border_width=0,
                                        override=False)
        window.send_event(notice, event_mask=self.X.StructureNotifyMask)

    def keep_in_place(self):
        """A window manager letting go of a window it managed unmaps it, and may still
        reparent it to the root and give it a size of its own (fluxbox: 1 x 22), after we
        have embedded it: undo all three."""
        for xid, parent_xid in self.parents.items():
            if not parent_xid:
                continue
            window = self.claimed[xid]
            try:
                x, y, width, height = self.placed[xid]
                if window.query_tree().parent.id != parent_xid:
                    parent = self.display.create_resource_object("window", parent_xid)
                    window.reparent(parent, x, y)
                    log("put back", hex(xid))
                geometry = window.get_geometry()
                if (geometry.x, geometry.y, geometry.width, geometry.height) != \
                        (x, y, width, height):
                    window.configure(x=x, y=y, width=width, height=height)
                    log("resized back", hex(xid), "from", geometry.width, geometry.height)
                if self.visible.get(xid) and \
                        window.get_attributes().map_state == self.X.IsUnmapped:
                    window.map()
                self.display.sync()
            except self.errors:
                pass

    def pending_events(self):
        """Follows the focus: when the host's window itself takes it (a window manager
        activating it, or taking it back from the browser's window on a click), the page
        gets it; where nobody gives windows the focus (no window manager), the pointer
        entering the page does. And the browser hears of our window's moves."""
        X = self.X
        while self.display.pending_events():
            event = self.display.next_event()
            if TRACE and event.type in (X.FocusIn, X.FocusOut, X.EnterNotify, X.LeaveNotify):
                log(event.__class__.__name__, hex(event.window.id), "detail", event.detail,
                    "mode", event.mode)
            if event.type == X.FocusIn and event.detail in (X.NotifyAncestor, X.NotifyNonlinear,
                                                            X.NotifyInferior):
                for xid, parent in self.parents.items():
                    if parent == event.window.id:
                        self.focus(xid)
            elif event.type == X.FocusOut and event.mode == X.NotifyNormal and \
                    event.window.id in self.watched and event.detail in (
                        X.NotifyAncestor, X.NotifyVirtual, X.NotifyNonlinear,
                        X.NotifyNonlinearVirtual):
                # The keyboard left our window for another: the window manager may
                # activate ours again.
                self.active -= {xid for xid, parent in self.parents.items()
                                if parent == event.window.id}
                self.release_focus()
            elif event.type == X.ConfigureNotify and event.window.id in self.watched:
                for xid, parent in self.parents.items():
                    if parent == event.window.id and self.visible.get(xid):
                        try:
                            self.tell_position(xid)
                        except self.errors:
                            pass
            elif event.type in (X.UnmapNotify, X.ReparentNotify) or \
                    (event.type == X.ConfigureNotify and event.window.id in self.claimed and
                     not event.send_event and
                     (event.x, event.y, event.width, event.height) !=
                     self.placed.get(event.window.id, (event.x, event.y, event.width,
                                                       event.height))):
                self.keep_in_place()
            elif event.type in (X.EnterNotify, X.LeaveNotify) and \
                    event.window.id in self.claimed and event.detail != X.NotifyInferior:
                self.crossing(event)


class Host:
    def __init__(self, ends, windows, browser):
        self.control = ends["control"]
        self.status = ends["status"]
        self.windows = windows
        self.browser = browser
        self.finds = []  # (width, height, deadline)
        self.unmapped = {}  # our top-level windows shown, not yet mapped: until when to wait
        self.unfocusing = {}  # page -> (window activated instead, not yet mapped; deadline)
        self.buffer = b""

    def report(self, *words):
        try:
            os.write(self.status, (" ".join(str(w) for w in words) + "\n").encode())
        except OSError:
            pass

    def command(self, line):
        words = line.split()
        if not words or not self.windows:
            return
        if TRACE:
            log(line)
        try:
            if words[0] == "find" and len(words) == 3:
                self.finds.append((int(words[1]), int(words[2]), time.monotonic() + FIND_TIMEOUT))
            elif words[0] == "place" and len(words) == 13:
                numbers = [int(w) for w in words[1:]]
                if not self.windows.place(*numbers[1:7], top=numbers[7:11],
                                          show=bool(numbers[11])):
                    self.unmapped[numbers[2]] = time.monotonic() + MAP_TIMEOUT
                self.report("placed", numbers[0])
            elif words[0] == "focus" and len(words) == 2:
                xid = int(words[1])
                # Ours is active again: the keyboard is not to go to the other window.
                self.unfocusing.pop(xid, None)
                self.windows.active.add(xid)
                if not self.windows.focus(xid):
                    # Once the manager has mapped our window again.
                    self.unmapped[self.windows.parents[xid]] = \
                        time.monotonic() + MAP_TIMEOUT
                self.windows.hold_focus(xid)
            elif words[0] == "activate" and len(words) == 2:
                self.windows.ask_manager(int(words[1]))
                self.unmapped[int(words[1])] = time.monotonic() + MAP_TIMEOUT
            elif words[0] == "unfocus" and len(words) == 3:
                if int(words[2]):
                    # Another window was activated: ours is not to be, after all.
                    self.unmapped.pop(self.windows.parents.get(int(words[1])), None)
                xid, next_xid = int(words[1]), int(words[2])
                self.unfocusing.pop(xid, None)
                if not self.windows.unfocus(xid, next_xid, last=False):
                    self.unfocusing[xid] = (next_xid, time.monotonic() + MAP_TIMEOUT)
        except ValueError:
            log("bad command", line)

    def run_finds(self):
        still = []
        for width, height, deadline in self.finds:
            xid = self.windows.find(width, height)
            if xid:
                self.report("found", width, height, xid)
            elif time.monotonic() > deadline:
                self.report("missing", width, height)
            else:
                still.append((width, height, deadline))
        self.finds = still

    def run_unmapped(self):
        for xid, deadline in list(self.unmapped.items()):
            if self.windows.focus_when_shown(xid) or time.monotonic() > deadline:
                if TRACE and time.monotonic() > deadline:
                    log("not mapped in time", hex(xid))
                del self.unmapped[xid]

    def run_unfocusing(self):
        for xid, (next_xid, deadline) in list(self.unfocusing.items()):
            late = time.monotonic() > deadline
            if self.windows.unfocus(xid, next_xid, last=late):
                if TRACE and late:
                    log("not mapped in time", hex(next_xid))
                del self.unfocusing[xid]

    def serve(self):
        """Until the host closes its end, or the browser ends."""
        sources = [self.control] + ([self.windows] if self.windows else [])
        while self.browser.poll() is None:
            # Events already read off the connection would not wake the select below.
            if self.windows:
                self.windows.pending_events()
            # Idle, nothing wakes us but a command, an X event or, now and then, a look at
            # whether the browser is still there.
            waiting = self.finds or self.unmapped or self.unfocusing
            ready = select.select(sources, [], [], 0.01 if waiting else 5.0)[0]
            if self.windows:
                self.windows.pending_events()
            if self.control in ready:
                data = os.read(self.control, 4096)
                if not data:
                    return
                self.buffer += data
                while b"\n" in self.buffer:
                    line, self.buffer = self.buffer.split(b"\n", 1)
                    self.command(line.decode("ascii", "replace"))
            if self.finds:
                self.run_finds()
            if self.unmapped:
                self.run_unmapped()
            if self.unfocusing:
                self.run_unfocusing()
        self.report("ended")
