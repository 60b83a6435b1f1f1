// Process-wide duties of the GTK backend: the private data and cache folders, and the end of the
// process on SIGTERM, SIGINT or SIGHUP through the same exit as the quit command.
#include <glib-unix.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "shell/gtk/gtk_shell.h"
#include "shell/private_dirs.h"

namespace velmora::shell::gtk {

void GtkShellApp::make_folders_private() {
  // Files and folders created from now on, ours and the web view's processes' (which inherit the
  // mask), are the user's alone; the folders' older contents are tightened below.
  ::umask(077);
  for (const std::string& dir : {data_dir(), cache_dir()})
    if (auto err = make_private_dir(dir))
      std::fprintf(stderr, "could not make %s private: %s\n", dir.c_str(), err->c_str());
}

namespace {

struct SignalWatch {
  GtkShellApp* app;
  int signo;
};

}  // namespace

void GtkShellApp::watch_exit_signals() {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    guint id = g_unix_signal_add_full(
        G_PRIORITY_HIGH, signo,
        [](gpointer p) -> gboolean {
          auto* w = static_cast<SignalWatch*>(p);
          guarded("exit signal", [&] { w->app->on_exit_signal(w->signo); });
          return G_SOURCE_CONTINUE;  // on_exit_signal has removed every watch, this one included
        },
        new SignalWatch{this, signo}, [](gpointer p) { delete static_cast<SignalWatch*>(p); });
    signal_watches_.push_back(id);
  }
}

void GtkShellApp::unwatch_exit_signals() {
  if (signal_watches_.empty()) return;
  for (guint id : signal_watches_) g_source_remove(id);
  signal_watches_.clear();
  for (int s : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(s, &dfl, nullptr);
  }
}

void GtkShellApp::on_exit_signal(int signo) {
  std::fprintf(stderr, "%s: quitting\n", strsignal(signo));
  // A second signal while the first one's shutdown runs takes the default action: it ends the
  // process at once.
  unwatch_exit_signals();
  exit(0);
}

}  // namespace velmora::shell::gtk
