// Starts a program and times, from just before exec, when its window with a given title is
// mapped and when that window first shows the frame it settles on (the sign-in form for the
// client, the page for the reference). The window is read back from the X server every few
// milliseconds for SETTLE_MS after the map; the first reading equal to one of the last 1.5 s's
// readings is the first frame (startup.sh keeps the text caret from blinking). Nothing in the
// program measured helps, so the client and the reference are timed the same way.
//
//   startup_probe TITLE SETTLE_MS program [args...]    prints "mapped_ms=... frame_ms=..."
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int has_title(Display* d, Window w, const char* title) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int same = 0;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    same = strcmp((char*)data, title) == 0;
    XFree(data);
    if (same) return 1;
  }
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    same = strcmp(name, title) == 0;
    XFree(name);
  }
  return same;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

struct sample {
  double at;
  uint64_t hash;
};

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: startup_probe TITLE SETTLE_MS program [args...]\n");
    return 2;
  }
  const char* title = argv[1];
  double settle = atof(argv[2]);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no X display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    // The program's own output goes with the errors: stdout carries only the probe's line.
    dup2(2, 1);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  Window win = 0;
  double mapped = -1;
  while (!win) {
    if (now_ms() - t0 > 30000) break;
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && !ev.xmap.override_redirect && has_title(d, ev.xmap.window, title)) {
        win = ev.xmap.window;
        mapped = now_ms() - t0;
      }
    }
    if (!win) usleep(500);
  }
  int rc = 0;
  if (!win) {
    fprintf(stderr, "no window titled \"%s\" within 30 s\n", title);
    rc = 1;
  } else {
    size_t cap = 1 << 16, count = 0;
    struct sample* s = malloc(cap * sizeof *s);
    double until = now_ms() + settle;
    for (;;) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, win, &a)) break;
      XImage* img = a.map_state == IsViewable ? XGetImage(d, win, 0, 0, a.width, a.height, AllPlanes, ZPixmap) : NULL;
      double at = now_ms();
      uint64_t h = 1469598103934665603ull;
      if (img) {
        size_t bytes = (size_t)img->bytes_per_line * img->height;
        for (size_t i = 0; i < bytes; i += 4) h = (h ^ *(uint32_t*)(img->data + i)) * 1099511628211ull;
        XDestroyImage(img);
      }
      if (count == cap) s = realloc(s, (cap *= 2) * sizeof *s);
      s[count++] = (struct sample){at, h};
      if (at > until) break;
      usleep(1000);
    }
    double end = count ? s[count - 1].at : 0, frame = -1;
    for (size_t i = 0; i < count && frame < 0; ++i)
      for (size_t j = count; j-- > 0 && s[j].at > end - 1500;)
        if (s[j].hash == s[i].hash) {
          frame = s[i].at - t0;
          break;
        }
    printf("mapped_ms=%.1f frame_ms=%.1f\n", mapped, frame);
    free(s);
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, NULL, WNOHANG) == 0; ++i) usleep(50000);
  if (waitpid(pid, NULL, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
  }
  XCloseDisplay(d);
  return rc;
}
