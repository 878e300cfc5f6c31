"""The window agent's keyboard and pointer: who has the X input focus, handing it to the
browser's window and back, WM_TAKE_FOCUS held while our window is active, the window
manager asked to activate ours, and the pointer's crossings where no manager gives the focus.

Focus is a part of Windows (browser_host_agent.py), which sets the state it reads: the X
display and root, the claimed windows, their parents, which are shown, which the pointer is
in and which belong to the active host window, and the parents whose protocol is held."""

from browser_host_log import TRACE, log


class Focus:
    """What Windows does with the keyboard focus and the pointer."""

    def focus_owner(self):
        """The window with the keyboard focus: its id, or 0 for none, or 1 for whichever
        window the pointer is in."""
        focus = self.display.get_input_focus().focus
        return focus if isinstance(focus, int) else focus.id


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

    def unfocus(self, xid, next_xid, last=True):
        """Our window is no longer the active one: where the keyboard still comes to the
        browser's window (no window manager moved it), it goes to the window activated
        instead, or back to following the pointer.

        Wine counts its window inactive as soon as the focus moves from it into the
        browser's window, which is not one of its own, and then activates no other
        window: that deactivation, with the browser's window shown and holding the
        keyboard and no window named to go to, is our own doing and is ignored.

        A window activated as it is shown may not be mapped yet: False, unless `last`,
        while it is not, to be tried again. Following the pointer meanwhile would not
        do: our request, stamped now, would outdate the one that the window manager is
        about to make for the new window with the time of an earlier event, and the
        X server would drop that one."""
        parent = self.parents.get(xid)
        try:
            owner = self.focus_owner()
            if TRACE:
                log("unfocus", hex(xid), "from", hex(owner), "to", hex(next_xid))
            if not next_xid and owner == xid and self.visible.get(xid) and \
                    self.claimed[xid].get_attributes().map_state == self.X.IsViewable:
                return True
        except self.errors:
            return True
        self.active.discard(xid)
        self.release_focus()
        if not parent:
            return True
        try:
            if owner not in (xid, parent):
                return True
            if next_xid:
                target = self.display.create_resource_object("window", next_xid)
                if target.get_attributes().map_state == self.X.IsViewable:
                    target.set_input_focus(self.X.RevertToParent, self.X.CurrentTime)
                    self.display.sync()
                    return True
                if not last:
                    return False
            self.display.set_input_focus(self.X.PointerRoot, self.X.RevertToPointerRoot,
                                         self.X.CurrentTime)
            self.display.sync()
        except self.errors:
            pass
        return True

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
            # Only for the active page: where ours is not, the keyboard follows the
            # pointer to whatever it leaves the page for (another window shown under it).
            if owner == self.parents.get(xid) or (owner == X.PointerRoot and xid in self.active):
                self.focus(xid)
        elif owner in (X.NONE, self.root.id):
            self.focus(xid)

