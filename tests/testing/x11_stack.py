"""The test display's stacking order and input focus, read through libxcb with ctypes: XCB answers every request
with its own error, so a window that goes away meanwhile is skipped rather than ending the test (Xlib's default
handler would exit). A window's process comes from the X-Resource extension, as the product reads it."""
import ctypes
import ctypes.util
import os

_xcb = ctypes.CDLL(ctypes.util.find_library("xcb") or "libxcb.so.1")
_res = ctypes.CDLL(ctypes.util.find_library("xcb-res") or "libxcb-res.so.0")
_libc = ctypes.CDLL(None)


class _Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class _ScreenIterator(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint32)), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


class _ClientIdSpec(ctypes.Structure):
    _fields_ = [("client", ctypes.c_uint32), ("mask", ctypes.c_uint32)]


class _ClientIdValue(ctypes.Structure):
    _fields_ = [("spec", _ClientIdSpec), ("length", ctypes.c_uint32)]


class _ClientIdIterator(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(_ClientIdValue)), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


def _declare(lib, name, restype, *argtypes):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_P = ctypes.c_void_p
_declare(_xcb, "xcb_connect", _P, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int))
_declare(_xcb, "xcb_connection_has_error", ctypes.c_int, _P)
_declare(_xcb, "xcb_disconnect", None, _P)
_declare(_xcb, "xcb_get_setup", _P, _P)
_declare(_xcb, "xcb_setup_roots_iterator", _ScreenIterator, _P)
_declare(_xcb, "xcb_query_tree", _Cookie, _P, ctypes.c_uint32)
_declare(_xcb, "xcb_query_tree_reply", _P, _P, _Cookie, _P)
_declare(_xcb, "xcb_query_tree_children", ctypes.POINTER(ctypes.c_uint32), _P)
_declare(_xcb, "xcb_query_tree_children_length", ctypes.c_int, _P)
_declare(_xcb, "xcb_get_window_attributes", _Cookie, _P, ctypes.c_uint32)
_declare(_xcb, "xcb_get_window_attributes_reply", _P, _P, _Cookie, _P)
_declare(_xcb, "xcb_get_input_focus", _Cookie, _P)
_declare(_xcb, "xcb_get_input_focus_reply", _P, _P, _Cookie, _P)
_declare(_xcb, "xcb_configure_window_checked", _Cookie, _P, ctypes.c_uint32, ctypes.c_uint16, _P)
_declare(_xcb, "xcb_request_check", _P, _P, _Cookie)
_declare(_res, "xcb_res_query_client_ids", _Cookie, _P, ctypes.c_uint32, ctypes.POINTER(_ClientIdSpec))
_declare(_res, "xcb_res_query_client_ids_reply", _P, _P, _Cookie, _P)
_declare(_res, "xcb_res_query_client_ids_ids_iterator", _ClientIdIterator, _P)
_declare(_res, "xcb_res_client_id_value_value", ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(_ClientIdValue))
_declare(_res, "xcb_res_client_id_value_next", None, ctypes.POINTER(_ClientIdIterator))
_declare(_libc, "free", None, _P)

_LOCAL_CLIENT_PID = 2  # XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID
_MAP_STATE_VIEWABLE = 2
_MAP_STATE_OFFSET = 26  # in xcb_get_window_attributes_reply_t
_FOCUS_OFFSET = 8  # in xcb_get_input_focus_reply_t
_CONFIG_STACK_MODE = 64
_STACK_ABOVE = 0


class Display:
    """One connection to $DISPLAY for a few questions."""

    def __init__(self):
        self._c = _xcb.xcb_connect(os.environ["DISPLAY"].encode(), None)
        if _xcb.xcb_connection_has_error(self._c):
            _xcb.xcb_disconnect(self._c)
            raise OSError("cannot connect to " + os.environ["DISPLAY"])
        self.root = _xcb.xcb_setup_roots_iterator(_xcb.xcb_get_setup(self._c)).data[0]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        _xcb.xcb_disconnect(self._c)

    def _reply(self, function, cookie):
        return function(self._c, cookie, None)  # None when the request failed

    def stacking(self):
        """The root's children from the bottom of the stack up, as XQueryTree lists them."""
        reply = self._reply(_xcb.xcb_query_tree_reply, _xcb.xcb_query_tree(self._c, self.root))
        if not reply:
            return []
        try:
            children = _xcb.xcb_query_tree_children(reply)
            return [children[i] for i in range(_xcb.xcb_query_tree_children_length(reply))]
        finally:
            _libc.free(reply)

    def viewable(self, window):
        reply = self._reply(_xcb.xcb_get_window_attributes_reply, _xcb.xcb_get_window_attributes(self._c, window))
        if not reply:
            return False
        try:
            return ctypes.string_at(reply, _MAP_STATE_OFFSET + 1)[_MAP_STATE_OFFSET] == _MAP_STATE_VIEWABLE
        finally:
            _libc.free(reply)

    def owner_pid(self, window):
        """The process of the client that made the window, as the X server knows it (its own PID namespace)."""
        spec = _ClientIdSpec(window, _LOCAL_CLIENT_PID)
        reply = self._reply(_res.xcb_res_query_client_ids_reply, _res.xcb_res_query_client_ids(self._c, 1, spec))
        if not reply:
            return None
        try:
            iterator = _res.xcb_res_query_client_ids_ids_iterator(reply)
            while iterator.rem > 0:
                value = iterator.data.contents
                if value.spec.mask & _LOCAL_CLIENT_PID and value.length >= 4:
                    return _res.xcb_res_client_id_value_value(iterator.data)[0]
                _res.xcb_res_client_id_value_next(ctypes.byref(iterator))
            return None
        finally:
            _libc.free(reply)

    def focus(self):
        reply = self._reply(_xcb.xcb_get_input_focus_reply, _xcb.xcb_get_input_focus(self._c))
        if not reply:
            return None
        try:
            return ctypes.c_uint32.from_buffer_copy(ctypes.string_at(reply, _FOCUS_OFFSET + 4), _FOCUS_OFFSET).value
        finally:
            _libc.free(reply)

    def raise_window(self, window):
        above = ctypes.c_uint32(_STACK_ABOVE)
        error = _xcb.xcb_request_check(
            self._c, _xcb.xcb_configure_window_checked(self._c, window, _CONFIG_STACK_MODE, ctypes.byref(above))
        )
        if error:
            _libc.free(error)
            raise OSError(f"cannot raise window {window:#x}")


def stack_positions(*pids):
    """Per pid, the stack positions (0 = bottom) of its viewable top-level windows."""
    with Display() as x:
        positions = {pid: [] for pid in pids}
        for index, window in enumerate(x.stacking()):
            owner = x.owner_pid(window)
            if owner in positions and x.viewable(window):
                positions[owner].append(index)
        return positions


def above_all(upper, lower):
    """Whether a viewable window of process `upper` lies above every viewable window of process `lower` (other
    tests' windows may share the screen, so only the two processes are compared)."""
    positions = stack_positions(upper, lower)
    return bool(positions[upper]) and bool(positions[lower]) and max(positions[upper]) > max(positions[lower])


def focused_pid():
    """The process whose window holds the input focus, or None."""
    with Display() as x:
        window = x.focus()
        return x.owner_pid(window) if window else None


def raise_all(pid):
    """Stacks every viewable top-level window of `pid` above the others, as a user clicking it would."""
    with Display() as x:
        for window in [w for w in x.stacking() if x.owner_pid(w) == pid and x.viewable(w)]:
            x.raise_window(window)
