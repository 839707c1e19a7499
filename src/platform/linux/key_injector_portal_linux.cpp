/*
 * Sends synthetic key presses through the desktop portal's remote desktop interface. A session is
 * set up in three asynchronous steps, create, select devices and start, each begun from the answer
 * to the one before; a refusal at any step ends in the same cleanup. Until the last answer
 * arrives, key presses are turned away, not queued. A session that failed or was closed by the
 * desktop is opened again by the next attempt to send.
 */
#include "platform/linux/key_injector_portal_linux.h"

#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "platform/linux/x11_keysyms.h"

namespace tavrik::platform {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
// One bit of a device mask: requested when selecting devices and looked for again in what was
// granted.
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;

}  // namespace

// Fails only when the version query does. An injector that is returned is not ready yet: a later
// refusal by the desktop or the user shows in the log and as send_inputs returning 0.
Result<std::unique_ptr<PortalKeyInjector>, std::string> PortalKeyInjector::create(
    GDBusConnection* bus, std::string restore_token, std::function<void(std::string)> keep_token) {
  TRY(portal_interface_version(bus, kInterface));
  return std::unique_ptr<PortalKeyInjector>(
      new PortalKeyInjector(bus, std::move(restore_token), std::move(keep_token)));
}

PortalKeyInjector::PortalKeyInjector(GDBusConnection* bus, std::string restore_token,
                                     std::function<void(std::string)> keep_token)
    : requests_(bus), restore_token_(std::move(restore_token)), keep_token_(std::move(keep_token)) {
  // Registered before the session is opened, so that no close goes unheard. This handler and the
  // ones below hold a bare `this`, so none may run once the injector is gone.
  requests_.on_session_closed([this](const std::string& session) {
    if (session_ != session) return;
    session_.clear();
    // With started_ false and opening_ already cleared by the finished start, the next send_inputs
    // opens a new session.
    started_ = false;
    log::error("Synthetic key presses stopped: the desktop closed the keyboard session");
  });
  open_session();
}

PortalKeyInjector::~PortalKeyInjector() { requests_.close_session(session_); }

// Reached only while a session is being set up, so started_ is still false here. Clearing opening_
// is what lets the next send_inputs try again.
void PortalKeyInjector::fail(const std::string& reason) {
  opening_ = false;
  requests_.close_session(session_);
  session_.clear();
  log::error("Synthetic key presses unavailable: {}", reason);
}

void PortalKeyInjector::open_session() {
  // Stays set until start() succeeds or fail() runs, so that keys sent in the meantime do not open
  // a second session.
  opening_ = true;
  requests_.create_session(kInterface, [this](Result<std::string, PortalRefusal> session) {
    if (!session) return fail("the desktop portal refused a keyboard session");
    session_ = *session;
    select_devices();
  });
}

void PortalKeyInjector::select_devices() {
  requests_.call(
      kInterface, "SelectDevices",
      [&](GVariantBuilder& options) {
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
        g_variant_builder_add(&options, "{sv}", "persist_mode",
                              g_variant_new_uint32(kPersistUntilRevoked));
        // Without a token from an earlier session the option is left out altogether.
        if (!restore_token_.empty()) {
          g_variant_builder_add(&options, "{sv}", "restore_token",
                                g_variant_new_string(restore_token_.c_str()));
        }
        return g_variant_new("(oa{sv})", session_.c_str(), &options);
      },
      [this](Result<GVariant*, PortalRefusal> answer) {
        if (!answer) return fail("the desktop refused the keyboard: " + answer.error().detail);
        start();
      });
}

void PortalKeyInjector::start() {
  requests_.call(
      kInterface, "Start",
      [&](GVariantBuilder& options) {
        return g_variant_new("(osa{sv})", session_.c_str(), "", &options);
      },
      [this](Result<GVariant*, PortalRefusal> answer) {
        if (!answer) {
          return fail(answer.error().by_user
                          ? "the user refused keyboard control in the desktop's dialog"
                          : "the desktop refused keyboard control: " + answer.error().detail);
        }
        guint32 devices = 0;
        // The grant may differ from the request, so the bit is tested: a mask of 3 passes (3 & 1 =
        // 1), a mask of 2 or a missing entry does not.
        if (!g_variant_lookup(*answer, "devices", "u", &devices) || !(devices & kKeyboard)) {
          return fail("the desktop granted no keyboard");
        }
        // Each start may hand out a new token and retire the old one.
        const char* token = nullptr;
        // "&s" lends a pointer into the answer; the assignment below copies the text before the
        // answer can go away. An unchanged token is not handed to keep_token_ again.
        if (g_variant_lookup(*answer, "restore_token", "&s", &token) && restore_token_ != token) {
          restore_token_ = token;
          if (keep_token_) keep_token_(restore_token_);
        }
        opening_ = false;
        started_ = true;
        log::info("Synthetic key presses through the desktop portal");
      });
}

// Returns how many inputs, counted from the front, were passed on. It must run on the main thread.
std::size_t PortalKeyInjector::send_inputs(std::span<const KeyInput> inputs) {
  verify_on_main_thread();
  if (!started_) {
    // This call's keys are not kept for the new session; the caller learns that from the 0.
    if (!opening_) open_session();
    return 0;
  }
  std::size_t sent = 0;
  for (const KeyInput& input : inputs) {
    const auto keysym = keysym_for_key(input.key);
    // Stops instead of skipping, so the result stays a prefix length: if the second of three
    // inputs has no keysym, the first is sent and 1 is returned.
    if (!keysym) break;
    // Calls on one connection arrive in order; none waits for its answer.
    g_dbus_connection_call(requests_.bus(), kPortalName, kPortalPath, kInterface,
                           "NotifyKeyboardKeysym",
                           g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr,
                                         static_cast<gint32>(*keysym), input.release ? 0u : 1u),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // Counts calls handed to the bus, not keys the desktop accepted: with no callback, an error
    // reply goes unnoticed here.
    ++sent;
  }
  return sent;
}

}  // namespace tavrik::platform
