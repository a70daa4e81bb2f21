// A stand-in for the application-reputation service, served in the test's own process:
// while a ScopedQxService lives, creating the API object's class gives its object. The
// test sets what the local and the online database say of each program and whether its
// signature is recognised, can make calls fail, and reads every call made, in order.
// Like the service, the local database keeps the decisions recorded in it: a recorded
// allow reads back as HVQX_APP_ALLOW, a block as HVQX_APP_DENY, and a deleted decision
// as nothing.
#pragma once

#include <qxapi/qxapi.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qxapi_stand_in {

// What the service knows of one program (path compared as given).
struct Verdict {
  DWORD localFlags = 0;
  DWORD onlineFlags = 0;
  BOOL signatureRecognized = FALSE;
  DWORD serviceError = 0;  // returned beside every answer about the program
};

// One call: its name ("GetAppEntry", "GetApplicationDetails", "GetPermission",
// "HasRecognizedSignature", "SetPermission", "SetPermissionForAddress", "DeletePermission",
// "EmptyCache"), the program and the local flag of its details, and the arguments.
struct Call {
  std::string name;
  std::u16string path;
  DWORD local = 0;
  std::u16string text;
  QXDecisionRecord record{};  // of the two set methods
  DWORD address = 0;
  USHORT port = 0;
  DWORD kind = 0;
};

class Service;

class ScopedQxService {
 public:
  // Registers the class in the process; COM must be initialised on the calling thread.
  ScopedQxService();
  ~ScopedQxService();
  ScopedQxService(const ScopedQxService&) = delete;
  ScopedQxService& operator=(const ScopedQxService&) = delete;

  void SetVerdict(const std::u16string& path, const Verdict& verdict);
  // Each named call answers the HRESULT from now on (S_OK puts success back); with
  // `local` only the calls about that database (GetApplicationDetails and the calls on
  // its details), which then take precedence over a failure set for both. A success
  // other than S_OK makes GetAppEntry and GetApplicationDetails answer it without an
  // object.
  void FailCall(const std::string& name, HRESULT result, std::optional<DWORD> local = std::nullopt);
  std::vector<Call> Calls() const;
  // How many API objects were made.
  int Creations() const;

 private:
  std::shared_ptr<Service> service_;
  std::shared_ptr<IClassFactory> factory_;
  DWORD cookie_ = 0;
};

}  // namespace qxapi_stand_in
