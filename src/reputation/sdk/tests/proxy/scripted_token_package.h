// A security package of the test's own in place of "NTLM" or "Kerberos": it records what it
// was asked for (principal, identity, targets, every token given) and answers with the
// tokens it was told, one per step.
#pragma once

#include <sspi/token_packages.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sdktest {

struct ScriptedTokenLog {
  std::mutex lock;
  std::vector<std::string> principals;                 // "" for none
  std::vector<std::optional<std::string>> identities;  // "user|domain|password", none for the default
  std::vector<std::string> targets;
  std::vector<std::vector<BYTE>> inputs;  // every step's input, the first empty
};

class ScriptedTokenPackage final : public sspi::TokenPackage {
 public:
  // The steps' answers: status and token, in order; a step past them fails.
  explicit ScriptedTokenPackage(std::vector<sspi::TokenStep> steps)
      : steps_(std::make_shared<const std::vector<sspi::TokenStep>>(std::move(steps))) {}

  std::shared_ptr<ScriptedTokenLog> log() const { return log_; }

  std::shared_ptr<sspi::TokenCredential> Acquire(const char* principal, const sspi::TokenIdentity* identity,
                                                 SECURITY_STATUS& status) override {
    (void)status;
    std::lock_guard guard(log_->lock);
    log_->principals.emplace_back(principal != nullptr ? principal : "");
    if (identity != nullptr)
      log_->identities.emplace_back(identity->user + "|" + identity->domain + "|" + identity->password);
    else
      log_->identities.emplace_back(std::nullopt);
    return std::make_shared<Credential>(steps_, log_);
  }

 private:
  using Steps = std::shared_ptr<const std::vector<sspi::TokenStep>>;

  class Context final : public sspi::TokenContext {
   public:
    Context(Steps steps, std::shared_ptr<ScriptedTokenLog> log) : steps_(std::move(steps)), log_(std::move(log)) {}
    sspi::TokenStep Step(std::span<const BYTE> input) override {
      std::lock_guard guard(log_->lock);
      log_->inputs.emplace_back(input.begin(), input.end());
      if (next_ >= steps_->size()) return {SEC_E_INVALID_TOKEN, {}};
      return (*steps_)[next_++];
    }

   private:
    Steps steps_;
    std::shared_ptr<ScriptedTokenLog> log_;
    std::size_t next_ = 0;
  };

  class Credential final : public sspi::TokenCredential {
   public:
    Credential(Steps steps, std::shared_ptr<ScriptedTokenLog> log) : steps_(std::move(steps)), log_(std::move(log)) {}
    std::unique_ptr<sspi::TokenContext> NewContext(const char* target, ULONG request,
                                                   SECURITY_STATUS& status) override {
      (void)request;
      (void)status;
      std::lock_guard guard(log_->lock);
      log_->targets.emplace_back(target);
      return std::make_unique<Context>(steps_, log_);
    }

   private:
    Steps steps_;
    std::shared_ptr<ScriptedTokenLog> log_;
  };

  Steps steps_;
  std::shared_ptr<ScriptedTokenLog> log_ = std::make_shared<ScriptedTokenLog>();
};

}  // namespace sdktest
