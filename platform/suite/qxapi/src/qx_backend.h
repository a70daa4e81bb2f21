// What the stand-in application-reputation service's objects answer from: a backend that
// knows what each database says of a program, keeps the user's recorded decisions, and
// decides each call's answer (a test's scripted failures, or success).
#pragma once

#include <qxapi/stand_in.h>

#include <atomic>
#include <memory>

namespace qxapi_stand_in {

class Backend {
 public:
  virtual ~Backend() = default;

  // The answer of a call (S_OK, or a failure a test scripted); a call about one database
  // (GetApplicationDetails and the calls on its details) says so.
  virtual HRESULT Record(Call call, bool aboutDatabase) = 0;
  // What the service knows of a program, by its path and the text its caller gave (the
  // engine's hexadecimal MD5 of the program, or empty).
  virtual Verdict VerdictOf(const std::u16string& path, const std::u16string& text) = 0;
  // The local database's answer for the program from now on (0: its decision deleted).
  virtual void Keep(const std::u16string& path, DWORD localFlags) = 0;

  std::atomic<int> creations{0};
};

// The class factory of the API object over a backend; its references are not counted, it
// lives as long as the pointer returned.
std::shared_ptr<IClassFactory> MakeApiFactory(std::shared_ptr<Backend> backend);

}  // namespace qxapi_stand_in
