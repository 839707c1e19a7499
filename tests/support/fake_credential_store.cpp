/*
 * Keeps secrets in a map keyed by the pair of service and account. read, write and remove first go
 * through failure_for, which logs the call, runs the hook and reports a planned failure; only then
 * do they lock again and touch the entries. put and secret skip that path, so fixtures and checks
 * leave no trace in the call log and are not subject to planned failures.
 */
#include "support/fake_credential_store.h"

#include "base/result.h"

namespace tavrik::testing {

std::optional<std::string> FakeCredentialStore::failure_for(Op op, const Call& call) {
  std::function<void(const Call&)> hook;
  std::optional<std::string> failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    hook = hook_;
    // The failure is fixed before the hook runs, so a hook that calls fail() affects the next call
    // and not this one.
    if (auto it = failures_.find(op); it != failures_.end()) failure = it->second;
  }
  // Outside the lock, so the hook may look at this store too.
  if (hook) hook(call);
  return failure;
}

Result<std::optional<std::string>, std::string> FakeCredentialStore::read(
    std::string_view service, std::string_view account) {
  Call call{Op::Read, std::string(service), std::string(account)};
  if (auto failure = failure_for(Op::Read, call)) return std::unexpected(*failure);
  // The lock was free while the hook ran, so an entry the hook has just put is already found here.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find({call.service, call.account});
  // A missing entry is a success with an empty optional; the error side is kept for planned
  // failures.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void, std::string> FakeCredentialStore::write(std::string_view service,
                                                     std::string_view account,
                                                     std::string_view secret) {
  Call call{Op::Write, std::string(service), std::string(account)};
  if (auto failure = failure_for(Op::Write, call)) return std::unexpected(*failure);
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[{call.service, call.account}] = std::string(secret);
  return {};
}

Result<void, std::string> FakeCredentialStore::remove(std::string_view service,
                                                      std::string_view account) {
  Call call{Op::Remove, std::string(service), std::string(account)};
  if (auto failure = failure_for(Op::Remove, call)) return std::unexpected(*failure);
  std::lock_guard<std::mutex> lock(mutex_);
  // Removing an entry that does not exist changes nothing and still succeeds.
  entries_.erase({call.service, call.account});
  return {};
}

void FakeCredentialStore::put(std::string service, std::string account, std::string secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[{std::move(service), std::move(account)}] = std::move(secret);
}

std::optional<std::string> FakeCredentialStore::secret(const std::string& service,
                                                       const std::string& account) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void FakeCredentialStore::fail(Op op, std::optional<std::string> message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (message) {
    failures_[op] = *std::move(message);
  } else {
    failures_.erase(op);
  }
}

void FakeCredentialStore::on_call(std::function<void(const Call&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<FakeCredentialStore::Call> FakeCredentialStore::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int FakeCredentialStore::count(Op op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  // Failed calls count too, as the log is written before the outcome is known.
  for (const Call& call : calls_) n += call.op == op ? 1 : 0;
  return n;
}

}  // namespace tavrik::testing
