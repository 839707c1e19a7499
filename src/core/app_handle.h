#pragma once
// What commands, hooks and tasks reach the rest of the application through: the shell, the async
// runtime and the shared state. Cheap to copy; every member outlives the handle.
#include <memory>

#include "core/app_state.h"
#include "core/async_runtime.h"
#include "platform/image_decoder.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "platform/url_opener.h"

namespace tavrik {

struct AccountServices;

struct AppHandle {
  platform::Shell* shell = nullptr;
  AsyncRuntime* runtime = nullptr;
  std::shared_ptr<AppState> state;
  // The notification-area icon and the decoder of its image; setup_app builds the tray with them.
  platform::Tray* tray = nullptr;
  platform::ImageDecoder* image_decoder = nullptr;
  // Sign-in, tokens, remote configuration and updates; null where a test does not need them.
  AccountServices* account = nullptr;
  // The desktop's default handler for links (open_url); null: links cannot be opened.
  platform::UrlOpener* url_opener = nullptr;
};

}  // namespace tavrik
