#pragma once
// A platform::KeyInjector double: records every accepted input with the thread that sent it, keeps
// which keys are down, and refuses chosen inputs. Thread-safe.
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/key_injector.h"

namespace tavrik::testing {

class FakeKeyInjector : public platform::KeyInjector {
 public:
  std::size_t send_inputs(std::span<const platform::KeyInput> inputs) override;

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

 private:
  mutable std::mutex mutex_;
  std::vector<platform::KeyInput> sent_;
  std::size_t batches_ = 0;
  std::multiset<platform::VirtualKey> down_;
  std::set<std::thread::id> threads_;
  std::vector<platform::KeyInput> refused_;
  std::optional<std::size_t> budget_;
};

}  // namespace tavrik::testing
