// The reference of bench/startup.sh: the least a two-window WebKitGTK program does to show the
// application's page. Two hidden windows of the application's sizes, each with a web view (the
// second related to the first, so both share one web process), loading the built page from a
// custom scheme served out of a folder; the first window is shown, as the overlay is at start-up.
// Prints "Pages loaded in N ms" once both pages have loaded, then runs until it is ended.
// Usage: bare_webviews <folder of the built page>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point started = Clock::now();
std::string page_folder;
int loaded = 0;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* bytes = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents((page_folder + path).c_str(), &bytes, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                     : g_str_has_suffix(path.c_str(), ".png") ? "image/png"
                                                              : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
  g_object_unref(stream);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || ++loaded != 2) return;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  std::printf("Pages loaded in %lld ms\n", static_cast<long long>(ms));
  std::fflush(stdout);
}

GtkWidget* window_with_view(WebKitWebContext* context, WebKitWebView* related, int width,
                            int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = related ? webkit_web_view_new_with_related_view(related)
                            : webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_webviews <folder of the built page>\n");
    return 2;
  }
  page_folder = argv[1];
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  // As the application does for its own scheme: module scripts load only from such a scheme.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  GtkWidget* overlay = window_with_view(context, nullptr, 220, 80);
  GtkWidget* settings =
      window_with_view(context, WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(overlay))), 900, 940);
  (void)settings;
  gtk_widget_show(overlay);
  gtk_main();
  return 0;
}
