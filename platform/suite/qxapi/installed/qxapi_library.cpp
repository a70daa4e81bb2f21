// The application-reputation service's library as the suite installs it, "QXAPI.dll": an
// in-process server of the API object's class over the machine root's service.
#include "machine_backend.h"

#include <suite_stand_in/class_factory.h>
#include <suite_stand_in/inproc_server.h>

namespace {

constexpr char16_t kClassId[] = u"{36C29AB6-FF73-4F74-A2D1-C5C09B54E5C9}";

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  static const std::shared_ptr<IClassFactory> factory =
      qxapi_stand_in::MakeApiFactory(std::make_shared<qxapi_stand_in::MachineBackend>());
  return suite_stand_in::GetClassObject(clsid, CLSID_QXAPI, *factory, riid, object);
}

SUITE_STAND_IN_REGISTRATION(kClassId, u"QXAPI Class")
