// A stand-in for the suite's status framework: for each protection provider registered on
// the machine root (the suite's provider store, hvlwapi/provider_store.h) it loads the
// provider's library and asks it for the status of each of its protection types, and it
// repairs a problem through the library's ResolveProtectionProblem or through the
// provider's problem-handler class (IHvProtectionCShim::TakeAction). Each call loads and
// frees the library itself and joins COM on the calling thread for its length.
#pragma once

#include <hvlwapi/provider_store.h>
#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hvstatus {

// One problem record as a provider writes it: {problem id, second word}.
using ProblemRecord = std::pair<DWORD, DWORD>;

struct ProtectionStatus {
  std::u16string provider;
  std::u16string protectionTypeId;
  HRESULT result = E_FAIL;  // the query's, or the library's load or entry-point failure
  std::vector<ProblemRecord> problems;
};

class StatusFramework {
 public:
  // Problem records the framework's array holds on each query.
  static constexpr DWORD kProblemCapacity = 8;

  // Every registered provider's status for each of its protection types, in provider
  // order.
  std::vector<ProtectionStatus> QueryAll() const;
  // One registered provider's status for one type; nothing when no such provider is
  // registered.
  std::optional<ProtectionStatus> Query(const std::u16string& provider, const std::u16string& typeId) const;
  // The provider library's ResolveProtectionProblem; HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
  // for a provider not registered.
  HRESULT Resolve(const std::u16string& provider, const std::u16string& typeId, DWORD problemId) const;
  // The handler class's TakeAction, the object made in any context.
  HRESULT TakeAction(const std::u16string& provider, const std::u16string& typeId, DWORD problemId,
                     DWORD actionId) const;
};

}  // namespace hvstatus
