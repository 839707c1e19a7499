/*
 * Answers page loads on the app's own URI scheme. WebKit calls answer() for a request; it checks
 * the origin, asks the ServeAsset callback for the path, and finishes with either a 200 response
 * carrying body, content type and optional policy, or a not-found error. register_asset_scheme()
 * ties this to a web context and tells its security manager how to treat the scheme.
 */
#include "platform/linux/gtk/asset_scheme.h"

#include <gio/gio.h>

#include <string>

#include "context/permissions.h"
#include "platform/linux/common/gobject_ptr.h"

namespace tavrik::platform {

namespace {

void fail(WebKitURISchemeRequest* request, const char* message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* serve = static_cast<const ServeAsset*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_origin(uri)) {
    fail(request, "not found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path is looked up as "/". The callback's error text becomes the failure message, still
  // under the not-found code.
  auto served = (*serve)(path ? path : "/");
  if (!served) {
    fail(request, served.error().c_str());
    return;
  }
  AssetResponse& asset = *served;

  // GBytes points into this heap string without copying it, and the free function deletes it when
  // the last reference, the stream's included, is dropped. A local string would be gone while
  // WebKit still reads the stream.
  auto* body = new std::string(std::move(asset.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset.mime_type.c_str());
  // Headers we set replace WebKit's own, so the content type goes in again.
  SoupHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Content-Type", asset.mime_type.c_str());
  if (asset.content_security_policy) {
    soup_message_headers_append(headers.get(), "Content-Security-Policy",
                                asset.content_security_policy->c_str());
  }
  // The response takes over the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const ServeAsset* serve) {
  const std::string scheme(kAppScheme);
  // The null destroy notify leaves ownership of serve with the caller; answer() casts the pointer
  // back to const.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &answer,
                                         const_cast<ServeAsset*>(serve), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tavrik::platform
