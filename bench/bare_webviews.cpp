// The reference of bench/startup.sh: the least a two-window WebKitGTK program does to show the
// application's page. Two hidden windows of the application's sizes, each with a web view (the
// second related to the first, so both share one web process), loading the built page from a
// custom scheme served out of a folder; the first window is shown, as the overlay is at start-up.
// Each page gets a stub of the native bridge, injected at document start, that answers the
// commands the views call at mount with what a fresh application answers, so that both views
// render as in the application. Given a model, it also builds an ONNX Runtime session of it off
// the main loop, as the application does at start-up, and keeps it.
// Prints "Pages loaded in N ms" once both pages have loaded and, a second later, the length of the
// text each view rendered; then runs until it is ended.
// With --transparent, the first window has the overlay's look: undecorated, on an RGBA visual, the
// view's background transparent.
// Usage: bare_webviews [--transparent] <folder of the built page> [model file]
#include <gtk/gtk.h>
#include <malloc.h>
#include <onnxruntime_c_api.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point started = Clock::now();
std::string page_folder;
int loaded = 0;
WebKitWebView* views[2] = {};

// The bridge as the views meet it; events are registered and never sent.
constexpr char kStubBridge[] = R"JS((() => {
  const answers = {
    get_settings: {
      microphone_id: "", hotkey: "F9", cancel_hotkey: "Escape", language: "fr",
      notification_sound: "notification", notification_volume: 100, overlay_bg: "violet",
      wave_color: "cyan", wave_effect: "default", show_timer: true, overlay_position: "center",
      key_sequence: { enabled: true, steps: [{ modifiers: ["Ctrl"], key: "V" }], delay_ms: 50 },
      warm_capture_enabled: false, enable_agc: true, history_enabled: true, ui_language: "fr",
      format_newline_after_sentence: false, format_remove_repetitions: false,
      format_remove_words: [],
    },
    list_microphones: [{ id: "vmic", name: "Virtual microphone", is_default: true }],
    get_history: [],
    get_hardware_id: "3f9a2c7b".repeat(8),
    get_remote_config: { maintenance: false, min_version: "1.0.0", message: null, version_ok: true },
    get_available_keys: ["V", "C", "End"],
    get_available_modifiers: ["Ctrl", "Shift", "Alt", "Win"],
    get_preset_sequences: [{ name: "Coller (Ctrl+V)", steps: [{ modifiers: ["Ctrl"], key: "V" }] }],
    get_auth_state: { is_authenticated: false, user: null },
    get_current_version: "1.0.0",
  };
  let next = 1;
  window.__TAVRIK__ = {
    metadata: { currentWindow: { label: LABEL } },
    invoke(cmd) {
      if (cmd === "plugin:event|listen") return Promise.resolve(next++);
      const answer = answers[cmd];
      return Promise.resolve(answer === undefined ? null : structuredClone(answer));
    },
    transformCallback() { return next++; },
    unregisterCallback() {},
  };
})();)JS";

std::string stub_bridge(const char* label) {
  std::string script = kStubBridge;
  script.replace(script.find("LABEL"), 5, std::string("\"") + label + "\"");
  return script;
}

// Builds the session as the application does (all graph optimisations, one thread) and keeps it
// with the model's bytes; gives the freed heap back afterwards, as the application does.
void hold_model_session(const std::string& model_path) {
  std::thread([model_path] {
    static std::vector<char> bytes;
    std::ifstream in(model_path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    const OrtApi* ort = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    OrtEnv* env = nullptr;
    OrtSessionOptions* options = nullptr;
    OrtSession* session = nullptr;
    OrtStatus* status = ort->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "bare", &env);
    if (status == nullptr) status = ort->CreateSessionOptions(&options);
    if (status == nullptr) status = ort->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL);
    if (status == nullptr) status = ort->SetIntraOpNumThreads(options, 1);
    if (status == nullptr) {
      status = ort->CreateSessionFromArray(env, bytes.data(), bytes.size(), options, &session);
    }
    if (status != nullptr) {
      std::fprintf(stderr, "ONNX Runtime: %s\n", ort->GetErrorMessage(status));
      ort->ReleaseStatus(status);
    }
    if (options != nullptr) ort->ReleaseSessionOptions(options);
    malloc_trim(0);
  }).detach();
}

void print_rendered(GObject* view, GAsyncResult* result, gpointer which) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    g_error_free(error);
    return;
  }
  std::printf("Rendered %d characters in the %s view\n", jsc_value_to_int32(value),
              static_cast<const char*>(which));
  std::fflush(stdout);
  g_object_unref(value);
}

gboolean report_rendered(gpointer) {
  const char* script = "document.getElementById('root')?.textContent.length ?? 0";
  webkit_web_view_evaluate_javascript(views[0], script, -1, nullptr, nullptr, nullptr,
                                      print_rendered, const_cast<char*>("overlay"));
  webkit_web_view_evaluate_javascript(views[1], script, -1, nullptr, nullptr, nullptr,
                                      print_rendered, const_cast<char*>("settings"));
  return G_SOURCE_REMOVE;
}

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
  g_timeout_add(1000, report_rendered, nullptr);
}

GtkWidget* window_with_view(WebKitWebContext* context, WebKitWebView* related, const char* label,
                            int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string bridge = stub_bridge(label);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  GtkWidget* view = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", content, nullptr))
                            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                      "user-content-manager", content, nullptr));
  g_object_unref(content);
  views[related ? 1 : 0] = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  const bool transparent = argc > 1 && std::string(argv[1]) == "--transparent";
  if (transparent) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: bare_webviews [--transparent] <folder of the built page> [model file]\n");
    return 2;
  }
  page_folder = argv[1];
  gtk_init(&argc, &argv);
  if (argc > 2) hold_model_session(argv[2]);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  // As the application does for its own scheme: module scripts load only from such a scheme.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  GtkWidget* overlay = window_with_view(context, nullptr, "overlay", 220, 80);
  GtkWidget* settings = window_with_view(
      context, WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(overlay))), "settings", 900, 940);
  (void)settings;
  if (transparent) {
    gtk_window_set_decorated(GTK_WINDOW(overlay), FALSE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(overlay))) {
      gtk_widget_set_visual(overlay, rgba);
    }
    gtk_widget_set_app_paintable(overlay, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(views[0], &clear);
  }
  gtk_widget_show(overlay);
  gtk_main();
  return 0;
}
