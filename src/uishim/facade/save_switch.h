// The automation API's process-wide save switch (hidden property -2 of category 100):
// while it is off, Apply stores changes without saving the settings. A method that
// writes several properties switches it off, writes all but the last, switches it on
// and writes the last, whose Apply saves everything at once. The switch is on again
// however the method ends (its result is not looked at).
#pragma once

#include <windows.h>

namespace uishim {

class SaveSwitch {
 public:
  SaveSwitch();  // switches saving off
  ~SaveSwitch();  // switches it on unless On() did
  SaveSwitch(const SaveSwitch&) = delete;
  SaveSwitch& operator=(const SaveSwitch&) = delete;

  // The HRESULT of switching saving on (S_OK when it already was).
  HRESULT On();

 private:
  bool on_ = false;
};

}  // namespace uishim
