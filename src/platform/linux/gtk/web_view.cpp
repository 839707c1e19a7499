#include "platform/linux/gtk/web_view.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "base/log.h"
#include "base/main_thread.h"
#include "context/permissions.h"
#include "context/security_policy.h"
#include "platform/linux/common/gobject_ptr.h"
#include "platform/linux/gtk/bridge_script.h"

namespace tavrik::platform {

namespace {

// Holds a pending reply until it is answered. The handles are released on the main loop, whichever
// thread drops the last reference.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    auto* handles = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply, context);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<WebKitScriptMessageReply*, JSCContext*>> h(
              static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data));
          webkit_script_message_reply_unref(h->first);
          g_object_unref(h->second);
          return G_SOURCE_REMOVE;
        },
        handles, nullptr);
  }
};

// The message value arrives as a WebKitJavascriptResult in this API version and as a JSCValue in
// newer ones; accept both.
JSCValue* message_value(gpointer value, GType value_type) {
  if (value_type == JSC_TYPE_VALUE) return JSC_VALUE(value);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(value));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

struct ViewContext {
  WebKitWebView* view;
  WebViewHooks* hooks;
  GType message_type;
};

gboolean on_script_message(WebKitUserContentManager*, gpointer value,
                           WebKitScriptMessageReply* reply, gpointer user_data) {
  auto* ctx = static_cast<ViewContext*>(user_data);
  // WebKitGTK does not say which frame posted; every frame of the view is held to our own origin
  // by the navigation policy, and the page itself must be ours.
  const char* uri = webkit_web_view_get_uri(ctx->view);
  if (!uri || !is_app_origin(uri)) {
    log::error("WARNING: ignored a bridge message from {}", uri ? uri : "(no page)");
    return FALSE;
  }
  JSCValue* js = message_value(value, ctx->message_type);
  if (!js) return FALSE;
  if (!jsc_value_is_string(js)) {
    GObjectPtr<JSCValue> result(jsc_value_new_string(
        jsc_value_get_context(js), err_envelope("invalid bridge message").c_str()));
    webkit_script_message_reply_return_value(reply, result.get());
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(js));
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(js));
  auto post = ctx->hooks->post_to_main;
  Bridge::Reply answer = [pending, post](std::string envelope) {
    post([pending, envelope = std::move(envelope)] {
      GObjectPtr<JSCValue> result(jsc_value_new_string(pending->context, envelope.c_str()));
      webkit_script_message_reply_return_value(pending->reply, result.get());
    });
  };
  ctx->hooks->on_message(text.get(), uri, std::move(answer));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_app_origin(uri)) return FALSE;  // WebKit's default: use
      // Links, dropped files and scripted navigations elsewhere: links open through open_url.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
  auto* ctx = static_cast<ViewContext*>(user_data);
  if (event == WEBKIT_LOAD_COMMITTED && ctx->hooks->on_load_committed) {
    ctx->hooks->on_load_committed();
  } else if (event == WEBKIT_LOAD_FINISHED && ctx->hooks->on_load_finished) {
    ctx->hooks->on_load_finished();
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    log::error("ERROR: failed to load {}: {}", uri, error->message);
  }
  return FALSE;
}

// Our extension in the web process asks for the value ring once per page; the reply carries the
// read-only descriptor, or none when the ring is not shareable.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer user_data) {
  auto* ctx = static_cast<ViewContext*>(user_data);
  if (g_strcmp0(webkit_user_message_get_name(message), kValueRingMessage) != 0) return FALSE;
  const int fd = ctx->hooks->value_ring_fd ? ctx->hooks->value_ring_fd() : -1;
  GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
  if (fd >= 0 && g_unix_fd_list_append(fds.get(), fd, nullptr) < 0) fds.reset(g_unix_fd_list_new());
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(kValueRingMessage, nullptr, fds.get()));
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer user_data) {
  auto* ctx = static_cast<ViewContext*>(user_data);
  const char* how = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                         : "terminated";
  if (ctx->hooks->on_web_process_ended) ctx->hooks->on_web_process_ended(how);
}

GType script_message_value_type() {
  guint id =
      g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  GSignalQuery query;
  g_signal_query(id, &query);
  return query.n_params > 0 ? (query.param_types[0] & ~G_SIGNAL_TYPE_STATIC_SCOPE) : G_TYPE_NONE;
}

}  // namespace

std::string app_page_uri(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  return fmt::format("{}/{}", kAppOrigin, page);
}

WebKitWebView* create_web_view(WebKitWebContext* context, WebKitWebView* related,
                               const WindowSpec& spec, const std::vector<std::string>& page_scripts,
                               bool automation, WebViewHooks* hooks) {
  verify_on_main_thread();
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string script = bridge_script(spec.label);
  UserScriptPtr user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());
  for (const std::string& extra : page_scripts) {
    UserScriptPtr page_script(
        webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), page_script.get());
  }
  const std::string handler(kBridgeHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         handler.c_str(), nullptr);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr));
  // Sound previews play through Web Audio without a user gesture first.
  GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  // A related view shares the first one's context and takes its automation flag from it.
  GtkWidget* widget =
      related
          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                    "user-content-manager", content.get(), "settings",
                                    settings.get(), "website-policies", policies.get(), nullptr))
          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                    "user-content-manager", content.get(), "settings",
                                    settings.get(), "website-policies", policies.get(),
                                    "is-controlled-by-automation", automation, nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);

  GdkRGBA background{spec.background[0] / 255.0, spec.background[1] / 255.0,
                     spec.background[2] / 255.0, spec.background[3] / 255.0};
  if (spec.transparent) {
    // Without compositing (turned off in the environment, or GTK without GL) WebKit blends each
    // update over the page's last picture, so its clear parts would keep every earlier frame.
    // Opaque then, as on a screen without a compositing manager.
    const bool composited = webkit_settings_get_hardware_acceleration_policy(settings.get()) ==
                            WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    background.alpha = composited ? 0 : 1;
    if (!composited) log::info("Window {} drawn opaque: WebKit does not composite", spec.label);
  }
  webkit_web_view_set_background_color(view, &background);

  auto* ctx = new ViewContext{view, hooks, script_message_value_type()};
  g_object_set_data_full(G_OBJECT(view), "tavrik-view", ctx,
                         [](gpointer p) { delete static_cast<ViewContext*>(p); });
  const std::string signal = "script-message-with-reply-received::" + handler;
  // The content manager lives as long as the view, which holds a reference to it.
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_script_message), ctx);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), ctx);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), ctx);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), ctx);
  return view;
}

}  // namespace tavrik::platform
