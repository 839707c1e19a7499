/*
 * Starts the script asynchronously and pumps the main loop until its callback has filled a shared
 * Outcome. The callback and the waiting function each hold a reference, so an answer that comes
 * after a time-out still writes to live memory.
 */
#include "support/desktop/page_script.h"

#include <memory>

#include "platform/linux/common/gobject_ptr.h"
#include "support/gtk_test_display.h"
#include "support/patience.h"

namespace tavrik::testing {

Json run_page_script(WebKitWebView* view, const std::string& body,
                     std::chrono::milliseconds timeout) {
  // Shared with the callback, which may come after a time-out.
  struct Outcome {
    bool done = false;
    Json value;
  };
  auto* outcome = new std::shared_ptr<Outcome>(std::make_shared<Outcome>());
  // Taken before the call, because the callback deletes the heap-held pointer it is given.
  std::shared_ptr<Outcome> mine = *outcome;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  // Each entry of the dictionary becomes a named argument of the script's function.
  g_variant_builder_add(&arguments, "{sv}", "patience", g_variant_new_double(patience()));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> held(
            static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome& out = **held;
        GError* raw = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &raw);
        platform::GErrorPtr error(raw);
        if (error) {
          out.value = Json{{"script_error", error->message}};
        } else {
          platform::GCharPtr text(jsc_value_to_json(value, 0));
          // A result with no JSON form, such as undefined, becomes null. The false keeps parse
          // from throwing through WebKit's C code; bad text gives a discarded value instead.
          out.value = text ? Json::parse(text.get(), nullptr, false) : Json(nullptr);
          g_object_unref(value);
        }
        out.done = true;
      },
      outcome);
  if (!pump_until([&] { return mine->done; }, timeout)) {
    return Json{{"script_error", "timed out"}};
  }
  return mine->value;
}

}  // namespace tavrik::testing
