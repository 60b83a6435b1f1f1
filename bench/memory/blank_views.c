// The reference the memory and start-up benchmarks measure the client against: blank web views in
// GTK windows as the client makes them (one web context with its own data folder, JavaScript on,
// the views after the first related to it so they share one web process, software painting where
// there is no GPU render node, and then no DMA-BUF renderer), of which one is shown.
//
//   blank_views [--views N] [--page]     N views (default 6); --page shows a one-field form instead
//                                        of a blank page, the shortest page a sign-in window draws
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><body style=\"font-family:sans-serif\"><h3>Reference</h3>"
    "<input placeholder=\"Workspace\"><button>Continue</button></body></html>";

// The client's hardware-acceleration rule: GL only with a GPU render node to run it on.
static gboolean gpu_render_node_present(void) {
  DIR* dri = opendir("/dev/dri");
  if (!dri) return FALSE;
  gboolean found = FALSE;
  for (struct dirent* e; !found && (e = readdir(dri));) found = strncmp(e->d_name, "renderD", 7) == 0;
  closedir(dri);
  return found;
}

int main(int argc, char** argv) {
  int views = 6;
  gboolean page = FALSE;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--views") == 0 && i + 1 < argc) views = atoi(argv[++i]);
    if (strcmp(argv[i], "--page") == 0) page = TRUE;
  }
  if (views < 1) views = 1;
  // The client's rule again: without a render node, WebKit's DMA-BUF renderer is turned off.
  if (!gpu_render_node_present()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  char tmpl[] = "/tmp/blank-views-XXXXXX";
  const char* dir = g_mkdtemp(tmpl);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", dir, "base-cache-directory", dir, NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  WebKitWebView* first = NULL;
  for (int i = 0; i < views; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), i == 0 ? "blank" : "blank (hidden)");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    if (!gpu_render_node_present())
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view =
        first ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "settings", settings, NULL))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
    g_object_unref(settings);
    if (!first) first = WEBKIT_WEB_VIEW(view);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    gtk_widget_realize(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    if (page && i == 0)
      webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    else
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    if (i == 0) gtk_widget_show(window);
  }
  gtk_main();
  return 0;
}
