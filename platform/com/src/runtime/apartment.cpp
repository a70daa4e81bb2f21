/*
 * Tracks, per thread, how many times the thread joined COM and whether its apartment is
 * multithreaded, along with process-wide counts of MTA threads and of initialised threads.
 * CoInitializeEx and CoUninitialize pair up: a nested call with the same mode only counts up. The
 * last uninitialise on the last initialised thread calls CoFreeAllLibraries. A thread that never
 * joined still counts as being in the implicit MTA while any thread holds the MTA.
 */
#include "runtime/apartment.h"

#include <com/activation.h>

#include <atomic>

namespace plat::com {
namespace {

struct ThreadApartment {
  ULONG count = 0;
  bool multithreaded = false;
};
thread_local ThreadApartment tApartment;

std::atomic<LONG> gMultithreaded{0};  // threads in the MTA
std::atomic<LONG> gInitialized{0};    // threads in any apartment

}  // namespace

HRESULT CheckInitialized() {
  return tApartment.count != 0 || gMultithreaded.load() > 0 ? S_OK : CO_E_NOTINITIALIZED;
}

}  // namespace plat::com

using namespace plat::com;

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID reserved, DWORD flags) {
  if (reserved != nullptr) return E_INVALIDARG;
  // Any flags without COINIT_APARTMENTTHREADED mean the MTA; for example, COINIT_MULTITHREADED
  // (0).
  const bool multithreaded = (flags & COINIT_APARTMENTTHREADED) == 0;
  if (tApartment.count != 0) {
    if (tApartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    ++tApartment.count;
    return S_FALSE;
  }
  tApartment.count = 1;
  tApartment.multithreaded = multithreaded;
  if (multithreaded) ++gMultithreaded;
  ++gInitialized;
  return S_OK;
}

void CoUninitialize() {
  // An unmatched CoUninitialize is ignored. Only the call that brings the count to 0 adjusts the
  // shared counters.
  if (tApartment.count == 0 || --tApartment.count != 0) return;
  if (tApartment.multithreaded) --gMultithreaded;
  // The last thread to leave COM unloads the libraries COM loaded, as at home.
  if (--gInitialized == 0) CoFreeAllLibraries();
}

HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
  if (type == nullptr || qualifier == nullptr) return E_INVALIDARG;
  *qualifier = APTTYPEQUALIFIER_NONE;
  if (tApartment.count != 0) {
    *type = tApartment.multithreaded ? APTTYPE_MTA : APTTYPE_STA;
    return S_OK;
  }
  if (gMultithreaded.load() > 0) {
    *type = APTTYPE_MTA;
    *qualifier = APTTYPEQUALIFIER_IMPLICIT_MTA;
    return S_OK;
  }
  *type = APTTYPE_CURRENT;
  return CO_E_NOTINITIALIZED;
}
