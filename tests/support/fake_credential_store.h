#pragma once
// An in-memory credential store that records every call and fails on request.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/credential_store.h"

namespace tavrik::testing {

class FakeCredentialStore final : public platform::CredentialStore {
 public:
  enum class Op { Read, Write, Remove };
  struct Call {
    Op op;
    std::string service;
    std::string account;
  };

  Result<std::optional<std::string>, std::string> read(std::string_view service,
                                                       std::string_view account) override;
  Result<void, std::string> write(std::string_view service, std::string_view account,
                                  std::string_view secret) override;
  Result<void, std::string> remove(std::string_view service, std::string_view account) override;

  // Fixtures and inspection of the entries.
  void put(std::string service, std::string account, std::string secret);
  std::optional<std::string> secret(const std::string& service, const std::string& account) const;

  // While set, the operation fails with this text (and changes nothing).
  void fail(Op op, std::optional<std::string> message);
  // Runs at the start of every call, before the operation; lets a test look at the world then.
  void on_call(std::function<void(const Call&)> hook);

  std::vector<Call> calls() const;
  int count(Op op) const;

 private:
  std::optional<std::string> failure_for(Op op, const Call& call);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::map<Op, std::string> failures_;
  std::function<void(const Call&)> hook_;
  std::vector<Call> calls_;
};

}  // namespace tavrik::testing
