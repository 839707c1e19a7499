/*
 * Opens a keyboard session with the desktop portal and sends key presses through it. Opening takes
 * three requests, create_session, SelectDevices and Start, where the answer to one sends the next
 * and a refusal ends in fail. Once started_ is set, send_inputs queues batches and send_next sends
 * one key at a time, going on when the desktop has replied. The outcome of the first opening, good
 * or bad, also releases the callbacks held by when_answered.
 */
#include "platform/linux/portal/key_injector_portal_linux.h"

#include <utility>

#include "base/log.h"
#include "base/main_thread.h"
#include "base/result.h"
#include "platform/linux/common/x11_keysyms.h"

namespace tavrik::platform {
namespace {

constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// A desktop that has not taken a key by then will not: the rest of the batch is dropped, and the
// caller releases what was pressed.
constexpr int kKeyCallTimeoutMs = 5000;

}  // namespace

Result<std::unique_ptr<PortalKeyInjector>, std::string> PortalKeyInjector::create(
    PortalConnection& connection, std::string restore_token,
    std::function<void(std::string)> keep_token) {
  // The version itself is not used; the lookup only makes create fail when the interface is not
  // there.
  TRY(portal_interface_version(connection.bus(), kInterface));
  return std::unique_ptr<PortalKeyInjector>(
      new PortalKeyInjector(connection, std::move(restore_token), std::move(keep_token)));
}

PortalKeyInjector::PortalKeyInjector(PortalConnection& connection, std::string restore_token,
                                     std::function<void(std::string)> keep_token)
    : requests_(connection),
      restore_token_(std::move(restore_token)),
      keep_token_(std::move(keep_token)) {
  requests_.on_session_closed([this](const std::string& session) {
    // Only the current session counts; the closing of an earlier one must not stop the keys.
    if (session_ != session) return;
    session_.clear();
    started_ = false;
    log::error("Synthetic key presses stopped: the desktop closed the keyboard session");
    // Closed while it asked: no answer to the question will come.
    first_answer();
  });
  open_session();
}

PortalKeyInjector::~PortalKeyInjector() {
  // A cancelled call still runs its callback, which finds its weak reference empty and returns
  // before it touches a batch.
  g_cancellable_cancel(cancellable_.get());
  requests_.close_session(session_);
}

// Clearing opening_ lets the next send_inputs try again. The state is reset before first_answer,
// whose callbacks may call back into this object.
void PortalKeyInjector::fail(const std::string& reason) {
  opening_ = false;
  requests_.close_session(session_);
  session_.clear();
  log::error("Synthetic key presses unavailable: {}", reason);
  first_answer();
}

// Only the first outcome counts; later openings change nothing here. answered_ is set and the list
// emptied before the callbacks run, so one that calls when_answered again is served at once and
// does not alter the list being walked.
void PortalKeyInjector::first_answer() {
  if (std::exchange(answered_, true)) return;
  for (auto& next : std::exchange(after_answer_, {})) next();
}

void PortalKeyInjector::when_answered(std::function<void()> next) {
  verify_on_main_thread();
  if (answered_) return next();
  after_answer_.push_back(std::move(next));
}

void PortalKeyInjector::open_session() {
  opening_ = true;
  requests_.create_session(kInterface, {}, [this](Result<std::string, PortalRefusal> session) {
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
        // A successful answer may still lack the keyboard: devices is a bit mask, so 3 & 1 passes
        // while 2 & 1 gives 0 and fails.
        if (!g_variant_lookup(*answer, "devices", "u", &devices) || !(devices & kKeyboard)) {
          return fail("the desktop granted no keyboard");
        }
        // Each start may hand out a new token and retire the old one.
        const char* token = nullptr;
        if (g_variant_lookup(*answer, "restore_token", "&s", &token) && restore_token_ != token) {
          restore_token_ = token;
          if (keep_token_) keep_token_(restore_token_);
        }
        // Both flags change before first_answer, so that a callback which sends keys finds the
        // session open.
        opening_ = false;
        started_ = true;
        log::info("Synthetic key presses through the desktop portal");
        first_answer();
      },
      [] {
        log::info(
            "Synthetic key presses: the desktop is asking the user to allow keyboard control");
      });
}

void PortalKeyInjector::send_inputs(std::vector<KeyInput> inputs, InputsSent done) {
  verify_on_main_thread();
  if (!started_) {
    if (!opening_) open_session();
    return done(0);
  }
  batches_.push_back({std::move(inputs), std::move(done)});
  // A batch starts here only when nothing else is under way; otherwise the running batch reaches
  // it through finish_batch. While done runs the queue may be empty, so the size alone would not
  // tell, hence finishing_.
  if (batches_.size() == 1 && !finishing_) send_next();
}

void PortalKeyInjector::finish_batch() {
  // Taken off the queue before done runs, so that batches queued by done do not line up behind a
  // finished one.
  Batch batch = std::move(batches_.front());
  batches_.pop_front();
  // `done` may queue more (the releases after a refusal): they go out once it has returned.
  finishing_ = true;
  batch.done(batch.sent);
  finishing_ = false;
  if (!batches_.empty()) send_next();
}

void PortalKeyInjector::send_next() {
  Batch& batch = batches_.front();
  // sent is both the index of the next key and the count reported to done: if the third of four
  // keys is refused, done gets 2. started_ is checked again for each key, as the session may close
  // in the middle of a batch.
  if (batch.sent == batch.inputs.size() || !started_) return finish_batch();
  const KeyInput input = batch.inputs[batch.sent];
  const auto keysym = keysym_for_key(input.key);
  // A key without a keysym ends the batch like a refusal, and the keys after it are not sent.
  if (!keysym) return finish_batch();
  g_dbus_connection_call(
      requests_.connection().bus(), kPortalName, kPortalPath, kInterface, "NotifyKeyboardKeysym",
      g_variant_new("(oa{sv}iu)", session_.c_str(), nullptr, static_cast<gint32>(*keysym),
                    input.release ? 0u : 1u),
      nullptr, G_DBUS_CALL_FLAGS_NONE, kKeyCallTimeoutMs, cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        PortalKeyInjector* self = WeakRef<PortalKeyInjector>::from_user_data(data);
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        if (!self) return;
        PortalKeyInjector& injector = *self;
        if (!reply) {
          g_dbus_error_strip_remote_error(error.get());
          log::error("Synthetic key press refused by the desktop: {}", error->message);
          return injector.finish_batch();
        }
        // The front is still this call's batch: new ones join at the back, and only finish_batch
        // removes it. Sending the next key only now keeps the keys in order.
        ++injector.batches_.front().sent;
        injector.send_next();
      },
      liveness_.ref().to_user_data());
}

}  // namespace tavrik::platform
