#pragma once
// The services record: every platform service the application uses, created once by start-up
// (the platform's open_desktop, called from run()) and handed to every component through
// AppHandle::services. Tests build one from their doubles (tests/support/fake_services.h).
//
// Members are references: a record cannot be built with a service left out, and no component
// checks for a missing one. Where the desktop lacks a service, start-up puts the platform's
// fallback in its place (each interface header declares one), which fails cleanly. Every service
// outlives every handle that carries the record and every thread that uses it.
#include "platform/audio_input.h"
#include "platform/audio_output.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/file_clipboard.h"
#include "platform/global_shortcuts.h"
#include "platform/heap.h"
#include "platform/image_decoder.h"
#include "platform/key_injector.h"
#include "platform/machine_identity.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "platform/url_opener.h"

namespace tavrik::platform {

struct Services {
  Shell& shell;
  AudioInput& audio_input;
  AudioOutput& audio_output;
  Clipboard& clipboard;
  FileClipboard& file_clipboard;
  KeyInjector& key_injector;
  GlobalShortcuts& global_shortcuts;
  CredentialStore& credential_store;
  MachineIdentity& machine_identity;
  UrlOpener& url_opener;
  Clock& clock;
  Tray& tray;
  ImageDecoder& image_decoder;
  Heap& heap;
};

}  // namespace tavrik::platform
