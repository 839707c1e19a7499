/*
 * Takes a batch input by input under the mutex and stops at the first refusal, so the count passed
 * to `done` is the length of the accepted prefix. That answer goes out at once or waits in held_
 * until answer_held.
 */
#include "support/fake_key_injector.h"

#include <algorithm>

#include "base/main_thread.h"

namespace tavrik::testing {

void FakeKeyInjector::send_inputs(std::vector<platform::KeyInput> inputs,
                                  platform::InputsSent done) {
  verify_on_main_thread();
  std::unique_lock lock(mutex_);
  ++batches_;
  threads_.insert(std::this_thread::get_id());
  std::size_t accepted = 0;
  for (const platform::KeyInput& input : inputs) {
    // Checked before the budget, so a refused input uses none of it.
    if (auto refused = std::ranges::find(refused_, input); refused != refused_.end()) {
      refused_.erase(refused);
      break;
    }
    if (budget_) {
      if (*budget_ == 0) break;
      --*budget_;
    }
    sent_.push_back(input);
    if (input.release) {
      // Erases one press by iterator; erasing by key would drop them all. A key pressed twice thus
      // stays down until its second release.
      if (auto it = down_.find(input.key); it != down_.end()) down_.erase(it);
    } else {
      down_.insert(input.key);
    }
    ++accepted;
  }
  if (holding_) {
    held_.emplace_back(std::move(done), accepted);
    return;
  }
  // `done` may send the next batch or inspect this object, which would deadlock under the lock.
  lock.unlock();
  done(accepted);
}

void FakeKeyInjector::hold_answers() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

std::size_t FakeKeyInjector::answer_held() {
  std::unique_lock lock(mutex_);
  // Emptied first, so batches sent by these callbacks are held for the next call.
  auto held = std::exchange(held_, {});
  lock.unlock();
  for (auto& [done, accepted] : held) done(accepted);
  return held.size();
}

std::vector<platform::KeyInput> FakeKeyInjector::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t FakeKeyInjector::batch_count() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::set<platform::VirtualKey> FakeKeyInjector::keys_down() const {
  std::lock_guard lock(mutex_);
  return {down_.begin(), down_.end()};
}

std::set<std::thread::id> FakeKeyInjector::sending_threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void FakeKeyInjector::refuse_once(platform::KeyInput input) {
  std::lock_guard lock(mutex_);
  refused_.push_back(input);
}

void FakeKeyInjector::accept_only(std::optional<std::size_t> count) {
  std::lock_guard lock(mutex_);
  budget_ = count;
}

}  // namespace tavrik::testing
