#pragma once
// Synthetic key events through the XTest extension on GDK's display connection.
#include <gdk/gdk.h>

#include <memory>
#include <string>

#include "base/result.h"
#include "platform/key_injector.h"

namespace tavrik::platform {

class XTestKeyInjector final : public KeyInjector {
 public:
  // Main thread, after gtk_init. Fails without an X11 display or the XTest extension.
  static Result<std::unique_ptr<XTestKeyInjector>, std::string> create();

  void send_inputs(std::vector<KeyInput> inputs, InputsSent done) override;

 private:
  explicit XTestKeyInjector(GdkDisplay* display) : display_(display) {}

  GdkDisplay* display_;
};

}  // namespace tavrik::platform
