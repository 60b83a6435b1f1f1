// Placeholder until the WebKitGTK backend lands.
#include "shell/gtk/gtk_app.h"

#include <cstdio>

namespace velmora::shell::gtk {

int run(Builder, config::AppContext, int, char**) {
  std::fprintf(stderr, "gtk backend not built yet\n");
  return 101;
}

}  // namespace velmora::shell::gtk
