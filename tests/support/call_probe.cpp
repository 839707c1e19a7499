/*
 * Makes command calls whose responder stores the answer in a record shared with the probe, and
 * lets a test read or await those answers. One mutex guards the list, so answering and testing
 * threads can differ.
 */
#include "support/call_probe.h"

#include <gtest/gtest.h>

#include "support/patience.h"

namespace tavrik::testing {

CommandCall CallProbe::call(std::string name, Json arguments, std::string window_label) const {
  // The responder holds the record and not the probe, so an answer that arrives after the probe is
  // gone still has a place to land.
  std::shared_ptr<Shared> shared = shared_;
  return CommandCall{std::move(name), std::move(arguments), std::move(window_label),
                     [shared](CommandOutcome outcome) {
                       std::lock_guard lock(shared->mutex);
                       shared->outcomes.push_back(std::move(outcome));
                       shared->answered.notify_all();
                     }};
}

std::vector<CommandOutcome> CallProbe::outcomes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->outcomes;
}

std::size_t CallProbe::count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->outcomes.size();
}

CommandOutcome CallProbe::only() const {
  std::lock_guard lock(shared_->mutex);
  EXPECT_EQ(shared_->outcomes.size(), 1u) << "expected exactly one answer";
  // EXPECT_EQ notes the failure and carries on, so an empty list needs its own answer before
  // front().
  if (shared_->outcomes.empty()) return std::unexpected(std::string("<no answer>"));
  return shared_->outcomes.front();
}

bool CallProbe::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->answered.wait_for(lock, patient(timeout),
                                    [&] { return shared_->outcomes.size() >= count; });
}

}  // namespace tavrik::testing
