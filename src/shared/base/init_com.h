// Joins the calling thread to the multithreaded COM apartment for a scope. Belongs to
// one thread: destroy it on the thread that made it.
#pragma once

#include <objbase.h>

class CInitCom {
 public:
  CInitCom() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  // Leaves the apartment exactly when joining succeeded (S_FALSE too, not after
  // RPC_E_CHANGED_MODE).
  virtual ~CInitCom() {
    if (SUCCEEDED(m_hr)) CoUninitialize();
  }
  CInitCom(const CInitCom&) = delete;
  CInitCom& operator=(const CInitCom&) = delete;

  HRESULT Result() const { return m_hr; }

 private:
  HRESULT m_hr;
};
