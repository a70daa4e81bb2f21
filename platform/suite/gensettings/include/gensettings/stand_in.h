// A stand-in for the suite's general-settings object, served in the test's own process:
// while a ScopedGensettings lives, creating the class gives a new object of it. The test
// sets whether informational alerts are shown and the answer for each alert id (the id
// compared as written); an alert without an answer of its own gets S_OK, the application
// id "PTX" and no options.
#pragma once

#include <gensettings/gensettings.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gensettings_stand_in {

struct AlertAnswer {
  HRESULT hr = S_OK;
  LONG result = 0;  // the suite's result code
  std::u16string applicationId = u"PTX";
  VARTYPE applicationIdType = VT_BSTR;  // another type: the id is handed as an empty VARIANT of that type
  VARTYPE elementType = VT_VARIANT;     // VT_I4: the option arrays hold plain integers
  std::vector<std::pair<LONG, LONG>> options;  // (option id, value), in array order
};

struct State;

class ScopedGensettings {
 public:
  // Registers the class in the process.
  ScopedGensettings();
  ~ScopedGensettings();
  ScopedGensettings(const ScopedGensettings&) = delete;
  ScopedGensettings& operator=(const ScopedGensettings&) = delete;

  void SetInformationalAlerts(VARIANT_BOOL shown, HRESULT hr = S_OK);
  void SetAnswer(const std::u16string& alertId, AlertAnswer answer);
  // The alert ids asked so far, in order.
  std::vector<std::u16string> Asked() const;
  // Objects made, and objects not yet released.
  int Creations() const;
  int Live() const;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<IClassFactory> factory_;
  DWORD cookie_ = 0;
};

}  // namespace gensettings_stand_in
