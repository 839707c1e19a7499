// The application's extension in the web process. It gives our own pages the values of the
// shared value ring (value_ring_layout.h): the main frame of a page of the application's origin
// gets window.__TAVRIK_VALUES__.take(event), which answers the event's values written since its
// previous call, oldest first, as a Float32Array (null when this process has no ring, or the ring
// carries another event; empty before the first value). The application hands the ring over as a
// read-only descriptor in the reply to one message; nothing here can write to it. The origin comes
// from the application too.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/linux/gtk/value_ring_layout.h"
#include "platform/linux/gtk/web_view_messages.h"

namespace {

using tavrik::platform::kValueRingMessage;
namespace value_ring = tavrik::platform::value_ring;

// The extension's state in this web process; it lives as long as the process. One ring per
// process, mapped for reading when the first page's request is answered.
struct Extension {
  std::string origin;
  const value_ring::Layout* ring = nullptr;
  bool requested = false;
};

// A page of the application: its origin and nothing longer ("...localhost.evil", "...:1").
bool is_app_page(const Extension& extension, const char* uri) {
  if (uri == nullptr || extension.origin.empty()) return false;
  const std::string_view page(uri);
  if (!page.starts_with(extension.origin)) return false;
  const std::string_view rest = page.substr(extension.origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

const value_ring::Layout* map_ring(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size != static_cast<off_t>(sizeof(value_ring::Layout))) {
    return nullptr;
  }
  void* memory = mmap(nullptr, sizeof(value_ring::Layout), PROT_READ, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return nullptr;
  const auto* ring = static_cast<const value_ring::Layout*>(memory);
  if (!value_ring::is_valid(*ring)) {
    munmap(memory, sizeof(value_ring::Layout));
    return nullptr;
  }
  return ring;
}

void on_ring_reply(GObject* page, GAsyncResult* result, gpointer data) {
  auto* extension = static_cast<Extension*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    extension->requested = false;  // the next page asks again
    return;
  }
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  if (extension->ring == nullptr && fds != nullptr && g_unix_fd_list_get_length(fds) == 1) {
    const int fd = g_unix_fd_list_get(fds, 0, nullptr);  // a duplicate of our own
    if (fd >= 0) {
      extension->ring = map_ring(fd);
      close(fd);
    }
  }
  g_object_unref(reply);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
  auto* extension = static_cast<Extension*>(data);
  if (extension->ring != nullptr || extension->requested) return;
  extension->requested = true;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kValueRingMessage, nullptr),
                                       nullptr, on_ring_reply, extension);
}

// What one document has read of the ring.
struct Reader {
  const Extension* extension;
  std::uint64_t cursor = 0;
  bool started = false;
};

JSCValue* take(const char* event, gpointer data) {
  auto* reader = static_cast<Reader*>(data);
  const value_ring::Layout* ring = reader->extension->ring;
  JSCContext* context = jsc_context_get_current();
  // Until the first value the ring carries no event yet: nothing to read so far.
  if (ring == nullptr || event == nullptr ||
      (value_ring::has_event(*ring) && !value_ring::carries(*ring, event))) {
    return jsc_value_new_null(context);
  }
  // A document reads what comes after its first look, never what an earlier one left behind.
  if (!reader->started) {
    reader->started = true;
    reader->cursor = value_ring::written(*ring);
  }
  float values[value_ring::kCapacity];
  std::size_t count = 0;
  value_ring::read(*ring, reader->cursor, [&](float value) {
    if (count < value_ring::kCapacity) values[count++] = value;
  });
  JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_FLOAT32, count);
  if (count > 0) {
    gsize length = 0;
    auto* out = static_cast<float*>(jsc_value_typed_array_get_data(array, &length));
    if (out != nullptr && length == count) std::memcpy(out, values, count * sizeof(float));
  }
  return array;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer data) {
  const auto* extension = static_cast<const Extension*>(data);
  if (!webkit_frame_is_main_frame(frame) || !is_app_page(*extension, webkit_frame_get_uri(frame))) {
    return;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(
      context, "take", G_CALLBACK(take), new Reader{.extension = extension},
      [](gpointer data) { delete static_cast<Reader*>(data); }, JSC_TYPE_VALUE, 1, G_TYPE_STRING);
  JSCValue* api = jsc_value_new_object(context, nullptr, nullptr);
  // Neither writable nor configurable: the page cannot swap the reader for another.
  jsc_value_object_define_property_data(api, "take", JSC_VALUE_PROPERTY_ENUMERABLE, function);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, "__TAVRIK_VALUES__",
                                        static_cast<JSCValuePropertyFlags>(0), api);
  g_object_unref(global);
  g_object_unref(api);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) return;
  // Never freed: the web process ends with it.
  auto* state = new Extension{.origin = g_variant_get_string(data, nullptr)};
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), state);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), state);
}
