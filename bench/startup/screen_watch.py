"""What the user sees of a start: the time until the X screen first shows a window with text on it.

A page's own paint stamp is taken when the web process has painted the frame, before the frame is
composited and shown; with an empty shader cache the compositor first compiles its shaders, so a
page whose first frame already has text (a static page) stamps its paint hundreds of milliseconds
before anything is on screen, while a page that first shows an empty frame stamps its paint only
after that frame's compile. Watching the screen measures both the same way: from just before the
process is started to the first frame on screen whose pixels hold text-like detail.

The screen is read through Xlib (XGetImage on the root window: with no compositing manager the
root's image is what is shown). Until the window appears the whole screen is compared with the
image taken before the start; from then on only the changed region (the window) is read. A frame
counts as shown with text when at least DETAIL_EDGES pixels inside the changed region differ
sharply in brightness from their right-hand neighbour (both changed since the start): an empty window (one background colour, a
smooth gradient) has next to none, a line of text has hundreds.
"""

import ctypes
import ctypes.util
import time

import numpy

DETAIL_EDGES = 500
EDGE_STEP = 120          # brightness step (sum of R, G, B) that counts as a sharp edge
MIN_WINDOW = 200         # pixels; the changed region must be at least this wide and tall to be the window
ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    def __init__(self):
        self._x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self._libc = ctypes.CDLL(None)
        self._x.XOpenDisplay.restype = ctypes.c_void_p
        self._x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x.XDefaultRootWindow.restype = ctypes.c_ulong
        self._x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self._x.XGetImage.restype = ctypes.c_void_p
        self._x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self._x.XDisplayWidth.argtypes = self._x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self._x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._display = self._x.XOpenDisplay(None)
        if not self._display:
            raise SystemExit("screen_watch: cannot open the X display")
        self._root = self._x.XDefaultRootWindow(self._display)
        self.width = self._x.XDisplayWidth(self._display, 0)
        self.height = self._x.XDisplayHeight(self._display, 0)

    def close(self):
        self._x.XCloseDisplay(self._display)

    def grab(self, left=0, top=0, width=None, height=None):
        """The RGB pixels of a rectangle of the screen, as a height x width x 3 array."""
        width, height = width or self.width, height or self.height
        address = self._x.XGetImage(self._display, self._root, left, top, width, height, ALL_PLANES, ZPIXMAP)
        if not address:
            raise SystemExit("screen_watch: XGetImage failed")
        image = _XImage.from_address(address)
        if image.bits_per_pixel != 32:
            raise SystemExit(f"screen_watch: {image.bits_per_pixel} bits per pixel, 32 expected")
        raw = ctypes.string_at(image.data, image.bytes_per_line * height)
        pixels = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(height, image.bytes_per_line // 4, 4)
        pixels = pixels[:, :width, :3].copy()
        # The image's own buffers (XDestroyImage is a macro): its data, then the structure.
        self._libc.free(ctypes.c_void_p(image.data))
        self._libc.free(ctypes.c_void_p(address))
        return pixels


def new_sharp_edges(pixels, before):
    """Pixels that changed from before and differ sharply from their right-hand neighbour, which
    changed too (the detail the screen already had there does not count)."""
    brightness = pixels.astype(numpy.int16).sum(axis=2)
    changed = (pixels != before).any(axis=2)
    edges = numpy.abs(numpy.diff(brightness, axis=1)) > EDGE_STEP
    return int((edges & changed[:, 1:] & changed[:, :-1]).sum())


def ms_to_text_on_screen(start, timeout_s=15):
    """Calls start() (which starts the process and returns it) and returns the milliseconds from
    just before the call to the first frame on screen with text, or None when none came within
    timeout_s. The process is returned beside the figure, still running."""
    screen = Screen()
    try:
        before = screen.grab()
        started = time.monotonic()
        process = start()
        region = None
        while time.monotonic() - started < timeout_s:
            if region is None:
                changed = (screen.grab() != before).any(axis=2)
                if not changed.any():
                    continue
                rows, cols = numpy.nonzero(changed.any(axis=1))[0], numpy.nonzero(changed.any(axis=0))[0]
                found = (int(cols[0]), int(rows[0]), int(cols[-1] - cols[0] + 1), int(rows[-1] - rows[0] + 1))
                if found[2] < MIN_WINDOW or found[3] < MIN_WINDOW:
                    continue   # not the window yet (or only part of it drawn)
                region = found
                base = before[region[1]:region[1] + region[3], region[0]:region[0] + region[2]]
            if new_sharp_edges(screen.grab(*region), base) >= DETAIL_EDGES:
                return (time.monotonic() - started) * 1000, process
        return None, process
    finally:
        screen.close()
