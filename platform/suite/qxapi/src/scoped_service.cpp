// The service a test serves in its own process: the verdicts the test set, each call
// recorded and answered as the test scripted it.
#include "qx_backend.h"

#include <map>
#include <mutex>
#include <utility>

namespace qxapi_stand_in {

class Service final : public Backend {
 public:
  void SetVerdict(const std::u16string& path, const Verdict& verdict) {
    std::lock_guard guard(lock_);
    verdicts_[path] = verdict;
  }
  void FailCall(const std::string& name, HRESULT result, std::optional<DWORD> local) {
    std::lock_guard guard(lock_);
    failures_[{name, local.has_value() ? static_cast<int>(*local != 0) : kBoth}] = result;
  }
  std::vector<Call> Calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  // Records the call; its scripted answer, else S_OK. A call about one database takes the
  // answer set for that database first.
  HRESULT Record(Call call, bool aboutDatabase) override {
    std::lock_guard guard(lock_);
    auto failure = failures_.end();
    if (aboutDatabase) failure = failures_.find({call.name, static_cast<int>(call.local != 0)});
    if (failure == failures_.end()) failure = failures_.find({call.name, kBoth});
    calls_.push_back(std::move(call));
    return failure != failures_.end() ? failure->second : S_OK;
  }
  // By the path as given.
  Verdict VerdictOf(const std::u16string& path, const std::u16string&) override {
    std::lock_guard guard(lock_);
    const auto found = verdicts_.find(path);
    return found != verdicts_.end() ? found->second : Verdict{};
  }
  void Keep(const std::u16string& path, DWORD localFlags) override {
    std::lock_guard guard(lock_);
    verdicts_[path].localFlags = localFlags;
  }

 private:
  static constexpr int kBoth = -1;

  mutable std::mutex lock_;
  std::map<std::u16string, Verdict> verdicts_;
  std::map<std::pair<std::string, int>, HRESULT> failures_;  // by name and database (kBoth: either)
  std::vector<Call> calls_;
};

ScopedQxService::ScopedQxService() : service_(std::make_shared<Service>()) {
  factory_ = MakeApiFactory(service_);
  CoRegisterClassObject(CLSID_QXAPI, factory_.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

ScopedQxService::~ScopedQxService() {
  if (cookie_ != 0) CoRevokeClassObject(cookie_);
}

void ScopedQxService::SetVerdict(const std::u16string& path, const Verdict& verdict) {
  service_->SetVerdict(path, verdict);
}

void ScopedQxService::FailCall(const std::string& name, HRESULT result, std::optional<DWORD> local) {
  service_->FailCall(name, result, local);
}

std::vector<Call> ScopedQxService::Calls() const { return service_->Calls(); }

int ScopedQxService::Creations() const { return service_->creations.load(); }

}  // namespace qxapi_stand_in
