#pragma once
// A platform::KeyInjector double: records every accepted input with the thread that sent it, keeps
// which keys are down, and refuses chosen inputs. It answers each batch at once, or, once told to
// hold its answers, only when the test lets them go, as a desktop that answers later does.
// Thread-safe.
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/key_injector.h"

namespace tavrik::testing {

class FakeKeyInjector : public platform::KeyInjector {
 public:
  void send_inputs(std::vector<platform::KeyInput> inputs, platform::InputsSent done) override;

  std::vector<platform::KeyInput> sent() const;
  // The number of send_inputs calls (one per batch).
  std::size_t batch_count() const;
  // Keys pressed and not released yet.
  std::set<platform::VirtualKey> keys_down() const;
  std::set<std::thread::id> sending_threads() const;

  // The next input equal to this one is refused (the batch stops there); later ones pass.
  void refuse_once(platform::KeyInput input);
  // Accepts this many more inputs in all, then refuses every one (nullopt: no limit).
  void accept_only(std::optional<std::size_t> count);
  // From now on batches are taken in but answered only by answer_held.
  void hold_answers();
  // Answers the batches held so far, oldest first; answers how many there were.
  std::size_t answer_held();

 private:
  mutable std::mutex mutex_;
  std::vector<platform::KeyInput> sent_;
  std::size_t batches_ = 0;
  std::multiset<platform::VirtualKey> down_;
  std::set<std::thread::id> threads_;
  std::vector<platform::KeyInput> refused_;
  std::optional<std::size_t> budget_;
  bool holding_ = false;
  std::vector<std::pair<platform::InputsSent, std::size_t>> held_;
};

}  // namespace tavrik::testing
