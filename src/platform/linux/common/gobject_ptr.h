#pragma once
// Owning pointers for the GLib, GObject, libsoup and WebKitGTK handles the shell holds, so that
// nothing is released by hand on each return path.
#include <glib-object.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace tavrik::platform {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Release(p);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, ReleaseWith<&g_object_unref>>;
using GErrorPtr = std::unique_ptr<GError, ReleaseWith<&g_error_free>>;
using GCharPtr = std::unique_ptr<char, ReleaseWith<&g_free>>;
using GUriPtr = std::unique_ptr<GUri, ReleaseWith<&g_uri_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, ReleaseWith<&g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, ReleaseWith<&g_variant_unref>>;
using SoupHeadersPtr =
    std::unique_ptr<SoupMessageHeaders, ReleaseWith<&soup_message_headers_unref>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, ReleaseWith<&webkit_user_script_unref>>;
using ScriptReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, ReleaseWith<&webkit_script_message_reply_unref>>;

// Takes a new reference: for handles a signal lends us that we keep beyond the call.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}  // namespace tavrik::platform
