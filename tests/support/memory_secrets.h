// An in-memory secret store for tests of the modules that keep secrets, with failures on demand.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/secrets.h"

namespace odk::testing {

class MemorySecretBackend final : public config::SecretBackend {
 public:
  enum class Op { kRead, kWrite, kErase };

  Result<std::optional<std::string>> read(std::string_view service, std::string_view key) override {
    ++reads_;
    if (auto error = failure(Op::kRead, service)) return *error;
    auto it = entries_.find({std::string(service), std::string(key)});
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Status write(std::string_view service, std::string_view key, std::string_view secret) override {
    if (auto error = failure(Op::kWrite, service)) return *error;
    entries_[{std::string(service), std::string(key)}] = std::string(secret);
    return {};
  }

  Status erase(std::string_view service, std::string_view key) override {
    if (auto error = failure(Op::kErase, service)) return *error;
    entries_.erase({std::string(service), std::string(key)});
    return {};
  }

  // Makes every `op` on `service` (or on every service when it is empty) fail with a Keyring error.
  void fail(Op op, std::string service = {}) { failures_[{op, std::move(service)}] = true; }
  void heal() { failures_.clear(); }

  // Direct access that bypasses the failures, for arranging and checking a test.
  void put(std::string_view service, std::string_view key, std::string_view secret) {
    entries_[{std::string(service), std::string(key)}] = std::string(secret);
  }
  std::optional<std::string> peek(std::string_view service, std::string_view key) const {
    auto it = entries_.find({std::string(service), std::string(key)});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  bool empty() const { return entries_.empty(); }
  int reads() const { return reads_; }

 private:
  std::optional<AppError> failure(Op op, std::string_view service) const {
    if (failures_.count({op, std::string()}) || failures_.count({op, std::string(service)}))
      return AppError::keyring("Platform secure storage failure: the test store is down");
    return std::nullopt;
  }

  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::map<std::pair<Op, std::string>, bool> failures_;
  int reads_ = 0;
};

}  // namespace odk::testing
