#pragma once
// One web view showing our page: the bridge script injected at document start (main frame only),
// the script message handler whose replies are always one JSON envelope, and the policy that keeps
// the view on our own origin (no other navigation, no new window, no dropped file). Main thread.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/gtk/bridge.h"
#include "platform/linux/gtk/web_view_messages.h"
#include "platform/window_spec.h"

namespace tavrik::platform {

// tavrik-app://localhost/<page>
std::string app_page_uri(std::string_view page);

struct WebViewHooks {
  // A message from our own page at page_url; the reply may be called from any thread.
  std::function<void(std::string message, std::string page_url, Bridge::Reply reply)> on_message;
  // A new document replaced the previous one (its callbacks are gone).
  std::function<void()> on_load_committed;
  std::function<void()> on_load_finished;
  // The web process of this view ended (it crashed, or was killed); the page is gone until the
  // view loads again. `reason` says how, in words.
  std::function<void(std::string_view reason)> on_web_process_ended;
  // Queues a call on the main loop; used to answer from other threads.
  std::function<void(std::function<void()>)> post_to_main;
  // The read-only descriptor of the shared value ring for the web process's extension, which asks
  // for it with a message of kValueRingMessage; -1 when there is none.
  std::function<int()> value_ring_fd;
};

// Creates the view for spec. The first view is created in context; later ones pass the first as
// related so that all share one web process. page_scripts are injected after the bridge script.
// `hooks` must outlive the view. The view is floating (owned by the container it is added to).
WebKitWebView* create_web_view(WebKitWebContext* context, WebKitWebView* related,
                               const WindowSpec& spec, const std::vector<std::string>& page_scripts,
                               bool automation, WebViewHooks* hooks);

}  // namespace tavrik::platform
