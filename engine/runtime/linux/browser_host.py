"""The Linux side of the engine under Wine: starts the browser and places its windows.

    python3 -I browser_host.py PIPE_FOLDER BROWSER [BROWSER ARGUMENTS...]

The host (a Wine process) cannot call Xlib or hand file descriptors to a Linux program, so
this program does both for it. It makes PIPE_FOLDER (mode 0700, so only the user can open
what is in it) with four FIFOs:

    devtools.in   host -> browser   DevTools messages, each ended by a NUL byte
    devtools.out  browser -> host
    control       host -> us        one command per line (below)
    status        us -> host        one report per line (below)

Every FIFO is first held open here for reading and writing, so the host's opens never
block; "ready" then tells the host to open its ends, and its "hello" line tells us it has.
The browser then gets devtools.in and devtools.out as its fds 3 and 4, our holds are
closed and the folder is removed. From then on the host alone holds the other ends: when
it ends, however it ends, the browser reads the end of its pipe and quits, and we read the
end of ours.

The browser runs in a session of its own, and we ignore the terminal's signals: a Ctrl-C
in the terminal that started the host reaches neither. Both end with the host.

With an X display the browser shows a real window ("view native"), which the host embeds
into its own window through the commands below; without one it runs headless
("view screencast") and the host paints its frames.

Commands:
    find W H                 claim the browser window sized W x H that no page has yet
    place SEQ XID PARENT SX SY W H TX TY TW TH SHOW
                             put window XID into X window PARENT (0: park it outside)
                             at screen position SX,SY with size W x H, mapped if SHOW;
                             TX,TY TW x TH: our top-level window's client area on the
                             screen as Wine sees it
    focus XID                our window is the active one: window XID gets the keyboard
    unfocus XID NEXT         it is not: the keyboard leaves XID for X window NEXT (0: none)
Reports:
    view native|screencast, browser PID, found W H XID, missing W H, placed SEQ, ended
"""

import fcntl
import importlib.util
import os
import select
import signal
import socket
import subprocess
import sys
import time

TRACE = bool(os.environ.get("QUORVEX_ENGINE_TRACE"))
FIND_TIMEOUT = 15.0
MAP_TIMEOUT = 1.0  # for the window manager to map a window of ours shown again
HELLO_TIMEOUT = 30.0
BROWSER_CLASS = "QuorvexEngine"
PARKED_AT = (-32000, -32000)
# The browser opens an app window, without tabs and toolbar, only for a page with an
# origin; an empty one will do.
FIRST_PAGE = "data:text/html,"


def log(*words):
    print(time.strftime("%H:%M:%S"), *words, file=sys.stderr, flush=True)


class Pipes:
    NAMES = ("devtools.in", "devtools.out", "control", "status")

    def __init__(self, folder):
        self.folder = folder
        os.mkdir(folder, 0o700)  # fails if it exists: the folder must be ours alone
        self.holds = []
        for name in self.NAMES:
            os.mkfifo(self.path(name), 0o600)
            self.holds.append(os.open(self.path(name), os.O_RDWR | os.O_CLOEXEC))
        with open(self.path("ready.tmp"), "w") as ready:
            ready.write("%d\n" % os.getpid())
        os.rename(self.path("ready.tmp"), self.path("ready"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def wait_hello(self):
        control = self.holds[2]
        line = b""
        deadline = time.monotonic() + HELLO_TIMEOUT
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([control], [], [], left)[0]:
                raise RuntimeError("the host never opened its pipes")
            line += os.read(control, 1)
        if line != b"hello\n":
            raise RuntimeError("unexpected greeting %r" % line)

    def open_ends(self):
        """Our own ends of the pipes, opened one way only; the holds then go."""
        ends = {
            "browser_in": os.open(self.path("devtools.in"), os.O_RDONLY | os.O_CLOEXEC),
            "browser_out": os.open(self.path("devtools.out"), os.O_WRONLY | os.O_CLOEXEC),
            "control": os.open(self.path("control"), os.O_RDONLY | os.O_CLOEXEC),
            "status": os.open(self.path("status"), os.O_WRONLY | os.O_CLOEXEC),
        }
        for hold in self.holds:
            os.close(hold)
        self.holds = []
        self.remove()
        return ends

    def remove(self):
        for name in self.NAMES + ("ready",):
            try:
                os.unlink(self.path(name))
            except OSError:
                pass
        try:
            os.rmdir(self.folder)
        except OSError:
            pass


class Windows:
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

    def focus_owner(self):
        """The window with the keyboard focus: its id, or 0 for none, or 1 for whichever
        window the pointer is in."""
        focus = self.display.get_input_focus().focus
        return focus if isinstance(focus, int) else focus.id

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

    def focus(self, xid):
        """Sends the keyboard to the browser's window, without taking it from the browser
        and giving it back: the browser counts itself active while the focus is on its
        window, or on an ancestor (or PointerRoot) with the pointer in its window, and each
        change of that state closes its open popup, such as the select list that a click
        has just opened. So where the pointer is in the window and the keyboard already
        reaches it through PointerRoot (no window manager), the focus stays; it moves in
        when the pointer leaves. Where it is on our own X window it moves in at once: the
        browser would be active only by the pointer when a select list opens, and the
        list's pointer grab would end that. False when the window is to be shown but is not
        viewable yet: to be tried again."""
        window = self.claimed.get(xid)
        parent = self.parents.get(xid)
        if window is None or not self.visible.get(xid) or not parent:
            return True
        try:
            owner = self.focus_owner()
            if owner == xid or (xid in self.inside and owner == self.X.PointerRoot):
                if TRACE:
                    log("focus stays", hex(owner), "for", hex(xid))
                return True
            if window.get_attributes().map_state != self.X.IsViewable:
                return False  # shown, but the window manager has not mapped ours yet
            if TRACE:
                log("focus", hex(xid), "from", hex(owner))
            window.set_input_focus(self.X.RevertToParent, self.X.CurrentTime)
            self.display.sync()
        except self.errors:
            pass
        return True

    def hold_focus(self, xid):
        """Our window is the active one and the browser's window has the keyboard: keep the
        window manager from taking it back on each click. Wine asks for WM_TAKE_FOCUS, so
        a manager tells it of every click on our window, before the click goes through,
        and Wine then puts the focus on its own window: the browser is active only by the
        pointer when it handles the click, and the pointer grab of the list that the click
        opens ends even that. Without the protocol (and with the input hint off, as Wine
        sets it) the manager leaves the focus alone; the protocol comes back as soon as
        our window is no longer active, so that a click or Alt+Tab can activate it."""
        parent = self.parents.get(xid)
        if not parent or parent in self.held or xid not in self.active:
            return
        try:
            window = self.display.create_resource_object("window", parent)
            protocols = window.get_wm_protocols()
            if self.take_focus in protocols:
                window.set_wm_protocols([p for p in protocols if p != self.take_focus])
                self.held.add(parent)
                self.display.sync()
        except self.errors:
            pass

    def release_focus(self):
        """Gives back WM_TAKE_FOCUS to every parent that has no active page in it."""
        keep = {self.parents.get(xid) for xid in self.active}
        for parent in list(self.held - keep):
            self.held.discard(parent)
            try:
                window = self.display.create_resource_object("window", parent)
                protocols = window.get_wm_protocols()
                if self.take_focus not in protocols:
                    window.set_wm_protocols(list(protocols) + [self.take_focus])
                    self.display.sync()
            except self.errors:
                pass

    def unfocus(self, xid, next_xid):
        """Our window is no longer the active one: where the keyboard still comes to the
        browser's window (no window manager moved it), it goes to the window activated
        instead, or back to following the pointer.

        Wine counts its window inactive as soon as the focus moves from it into the
        browser's window, which is not one of its own, and then activates no other
        window: that deactivation, with the browser's window shown and holding the
        keyboard and no window named to go to, is our own doing and is ignored."""
        parent = self.parents.get(xid)
        try:
            owner = self.focus_owner()
            if TRACE:
                log("unfocus", hex(xid), "from", hex(owner), "to", hex(next_xid))
            if not next_xid and owner == xid and self.visible.get(xid) and \
                    self.claimed[xid].get_attributes().map_state == self.X.IsViewable:
                return
        except self.errors:
            return
        self.active.discard(xid)
        self.release_focus()
        if not parent:
            return
        try:
            if owner not in (xid, parent):
                return
            if next_xid:
                target = self.display.create_resource_object("window", next_xid)
                if target.get_attributes().map_state == self.X.IsViewable:
                    target.set_input_focus(self.X.RevertToParent, self.X.CurrentTime)
                    self.display.sync()
                    return
            self.display.set_input_focus(self.X.PointerRoot, self.X.RevertToPointerRoot,
                                         self.X.CurrentTime)
            self.display.sync()
        except self.errors:
            pass

    def managed(self):
        """Whether a window manager runs (it names its check window on the root)."""
        return self.root.get_full_property(self.net_check, self.X.AnyPropertyType) is not None

    def ask_manager(self, top_xid):
        """Asks the window manager to activate our top-level window, which Wine has just
        shown to be the active one, as a pager does for the user. A manager may refuse
        Wine's own request after a click on another window (Wine's tray window), and may
        even leave our window iconified where Wine minimised it before hiding it (fluxbox);
        a pager's request brings it back and activates it."""
        X = self.X
        try:
            if not self.managed():
                return
            owner = self.focus_owner()
            if owner == top_xid or self.parents.get(owner) == top_xid:
                return
            window = self.display.create_resource_object("window", top_xid)
            from Xlib.protocol import event as xevent
            request = xevent.ClientMessage(window=window, client_type=self.net_active,
                                           data=(32, [2, X.CurrentTime, 0, 0, 0]))
            self.root.send_event(request, event_mask=X.SubstructureRedirectMask |
                                 X.SubstructureNotifyMask)
            self.display.sync()
            if TRACE:
                log("asked to activate", hex(top_xid), "focus was on", hex(owner))
        except self.errors:
            pass

    def focus_when_shown(self, top_xid):
        """Gives the keyboard to the page in our top-level window once the manager has
        mapped it, if Wine counts ours active by then: no focus event may tell us, where
        the manager leaves the focus on the window clicked last. False until mapped."""
        try:
            for xid, parent in self.parents.items():
                if parent == top_xid and self.visible.get(xid) and xid in self.active:
                    if not self.focus(xid):
                        return False
                    self.hold_focus(xid)
        except self.errors:
            pass
        return True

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

    def crossing(self, event):
        X = self.X
        xid = event.window.id
        if event.type == X.LeaveNotify:
            # A grab (the window manager's on a click, the browser's for a popup) leaves
            # the pointer where it is.
            if event.mode != X.NotifyNormal:
                return
            self.inside.discard(xid)
        elif event.mode in (X.NotifyNormal, X.NotifyUngrab):
            self.inside.add(xid)
        else:
            return
        try:
            owner = self.focus_owner()
        except self.errors:
            return
        if event.type == X.LeaveNotify:
            if owner in (X.PointerRoot, self.parents.get(xid)):
                self.focus(xid)
        elif owner in (X.NONE, self.root.id):
            self.focus(xid)


class Host:
    def __init__(self, ends, windows, browser):
        self.control = ends["control"]
        self.status = ends["status"]
        self.windows = windows
        self.browser = browser
        self.finds = []  # (width, height, deadline)
        self.unmapped = {}  # our top-level windows shown, not yet mapped: until when to wait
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
                self.windows.unfocus(int(words[1]), int(words[2]))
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

    def serve(self):
        """Until the host closes its end, or the browser ends."""
        sources = [self.control] + ([self.windows] if self.windows else [])
        while self.browser.poll() is None:
            # Events already read off the connection would not wake the select below.
            if self.windows:
                self.windows.pending_events()
            # Idle, nothing wakes us but a command, an X event or, now and then, a look at
            # whether the browser is still there.
            waiting = self.finds or self.unmapped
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
        self.report("ended")


def end_browser(browser):
    """The browser ends by itself once its pipe closes; this is for one that does not."""
    for sig, wait in ((None, 5.0), (signal.SIGTERM, 3.0), (signal.SIGKILL, 1.0)):
        if sig is not None:
            try:
                os.killpg(browser.pid, sig)
            except OSError:
                pass
        try:
            browser.wait(wait)
            break
        except subprocess.TimeoutExpired:
            pass
    # Its helpers share its process group.
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(browser.pid, sig)
        except OSError:
            return
        time.sleep(0.2)


def remove_stale_locks(browser_argv):
    """A browser killed outright leaves its profile's lock behind (SingletonLock names
    HOST-PID); the next one would refuse the profile. Removed only when that process is gone."""
    profile = next((a.split("=", 1)[1] for a in browser_argv if a.startswith("--user-data-dir=")),
                   None)
    if not profile:
        return
    try:
        owner = os.readlink(os.path.join(profile, "SingletonLock"))
    except OSError:
        return
    host, _, pid = owner.rpartition("-")
    if host != socket.gethostname() or not pid.isdigit():
        return  # another machine's, or not ours to judge
    try:
        os.kill(int(pid), 0)
        return  # still running
    except ProcessLookupError:
        pass
    except OSError:
        return
    for name in ("SingletonLock", "SingletonSocket", "SingletonCookie"):
        try:
            os.unlink(os.path.join(profile, name))
        except OSError:
            pass
    log("removed the stale profile lock of", owner)


def parent_death_signal():
    """A function for the child between fork and exec that has SIGKILL sent to it when its
    parent ends (PR_SET_PDEATHSIG); None where that cannot be had."""
    try:
        import ctypes
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (ImportError, OSError, AttributeError):
        return None
    PR_SET_PDEATHSIG = 1
    return lambda: prctl(PR_SET_PDEATHSIG, int(signal.SIGKILL), 0, 0, 0)


def randomized_address_space():
    """A function for the child between fork and exec that turns address-space randomization
    back on for the browser alone: Wine's loader runs without it (tools/wine, setarch -R), and
    every program it starts inherits that. None where personality() cannot be had."""
    try:
        import ctypes
        personality = ctypes.CDLL(None, use_errno=True).personality
    except (ImportError, OSError, AttributeError):
        return None
    personality.argtypes = [ctypes.c_ulong]
    personality.restype = ctypes.c_int
    ADDR_NO_RANDOMIZE = 0x0040000
    QUERY = 0xFFFFFFFF

    def restore():
        current = personality(QUERY)
        if current != -1 and current & ADDR_NO_RANDOMIZE:
            personality(current & ~ADDR_NO_RANDOMIZE)
    return restore


def main(argv):
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_IGN)
    # argv: the pipes' folder, the view ("screencast" or "auto"), the browser and its arguments.
    folder, view, browser_argv = argv[1], argv[2], argv[3:]
    # Our output and the browser's go to the log beside the pipes, not to whoever started
    # the host.
    log_file = os.open(os.path.join(os.path.dirname(folder), "browser.log"),
                       os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600)
    os.dup2(log_file, 1)
    os.dup2(log_file, 2)
    os.close(log_file)
    pipes = None
    try:
        pipes = Pipes(folder)
        pipes.wait_hello()
        ends = pipes.open_ends()
    except Exception as failure:  # the host sees the pipes never getting ready
        log("pipes:", failure)
        if pipes:
            pipes.remove()
        with open(folder + ".failed", "w") as marker:
            marker.write("%s\n" % failure)
        return 2

    helper = os.getpid()
    parent_death = parent_death_signal()
    randomize = randomized_address_space()

    def hand_over_pipes():
        # The browser ends with this helper: killed outright, the helper would otherwise
        # leave a browser that holds the profile and turns the next one away.
        if parent_death:
            parent_death()
            if os.getppid() != helper:
                os._exit(1)  # the helper is already gone
        if randomize:
            randomize()
        # Out of the way first: either end may itself be fd 3 or 4.
        moved = [fcntl.fcntl(ends[name], fcntl.F_DUPFD, 10) for name in ("browser_in", "browser_out")]
        os.dup2(moved[0], 3)
        os.dup2(moved[1], 4)

    def start(view_argv, display=True):
        # A headless browser that was started again because the display cannot be reached
        # is not given that display either.
        env = dict(os.environ)
        if not display:
            env.pop("DISPLAY", None)
        browser = subprocess.Popen(browser_argv + view_argv, stdin=subprocess.DEVNULL,
                                   pass_fds=(3, 4), preexec_fn=hand_over_pipes,
                                   start_new_session=True, env=env)
        # For the log (only the parent may read a process's personality): ours, the browser's.
        try:
            log("personality", open("/proc/self/personality").read().strip(),
                open("/proc/%d/personality" % browser.pid).read().strip())
        except OSError:
            pass
        return browser

    native_argv = ["--ozone-platform=x11", "--class=" + BROWSER_CLASS,
                   "--window-position=%d,%d" % PARKED_AT, "--app=" + FIRST_PAGE]
    headless_argv = ["--headless", "--disable-gpu-compositing", "about:blank"]
    if os.geteuid() == 0:
        # Only root needs it; --test-type keeps the browser from warning about it.
        browser_argv += ["--no-sandbox", "--test-type"]
    # "screencast" (the host's QUORVEX_ENGINE_VIEW) asks for the painted view even where
    # there is a display. The browser starts before our own X connection is made (loading
    # the X bindings takes a while); should that connection fail, it starts again headless.
    native = bool(os.environ.get("DISPLAY")) and view != "screencast" and \
        importlib.util.find_spec("Xlib") is not None
    windows = None
    remove_stale_locks(browser_argv)
    host = Host(ends, None, None)
    try:
        browser = start(native_argv if native else headless_argv)
        if native:
            try:
                windows = Windows()
            except Exception as failure:
                log("no X display:", failure)
                os.killpg(browser.pid, signal.SIGKILL)
                browser.wait()
                browser = start(headless_argv, display=False)
    except OSError as failure:
        log("browser:", failure)
        host.report("ended")
        return 3
    host.windows = windows
    host.report("view", "native" if windows else "screencast")
    os.close(ends["browser_in"])
    os.close(ends["browser_out"])
    host.browser = browser
    host.report("browser", browser.pid)
    try:
        host.serve()
    finally:
        end_browser(browser)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
