// How a handler enters and leaves COM (the multithreaded apartment) around its work.
#pragma once

#include <objbase.h>

namespace Tavin {

struct ComInitGuard {
  HRESULT hr = E_UNEXPECTED;
  bool initialized = false;

  ComInitGuard() = default;
  ComInitGuard(const ComInitGuard&) = delete;
  ComInitGuard& operator=(const ComInitGuard&) = delete;
  ~ComInitGuard() { uninit(); }

  void init() {
    if (initialized) return;
    hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    initialized = SUCCEEDED(hr);
  }
  void uninit() {
    if (!initialized) return;
    initialized = false;
    CoUninitialize();
    hr = S_OK;
  }
};

}  // namespace Tavin
