#!/usr/bin/env python3
"""Holds the XEmbed system tray selection of the display's screen (_NET_SYSTEM_TRAY_S<n>), as a
panel with a tray does, until it is ended. Prints "ready" once the selection is owned."""
import ctypes
import signal
import sys

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
x11.XRootWindow.restype = ctypes.c_ulong
x11.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 4 + [ctypes.c_uint] + [ctypes.c_ulong] * 2
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x11.XGetSelectionOwner.restype = ctypes.c_ulong
x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit("cannot open the display")
screen = x11.XDefaultScreen(dpy)
win = x11.XCreateSimpleWindow(dpy, x11.XRootWindow(dpy, screen), 0, 0, 1, 1, 0, 0, 0)
selection = x11.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S%d" % screen, 0)
x11.XSetSelectionOwner(dpy, selection, win, 0)  # CurrentTime
x11.XSync(dpy, 0)
if x11.XGetSelectionOwner(dpy, selection) != win:
    sys.exit("the tray selection is owned by another client")
print("ready", flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
signal.pause()
