/*
 * Installs the core library into the folder that the registry's szInstallDir64 value names, then
 * binds to it: it loads the core object through NotComDllGetInterface, registers kPointProduct and
 * fetches the control and policy manager. The constructor does the installing and the registry
 * write. Bind does the loading and registration. control() lazily takes a second load of the same
 * library so it can reach the test-control export. The destructor keeps a fixed order: reset the
 * control, check that LiveObjects is zero, release the control and its library load, and only then
 * call Unload, which runs NotComDllUnload and drops one library reference.
 */
#include "stand_in_core.h"

#include "shared/net/fire_address.h"

#include <ptxtest/build_file.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>

namespace firecore_test {

GUID Uid(const char16_t* text) {
  GUID uid = GUID_NULL;
  // A malformed text fails the test, but the function still returns whatever CLSIDFromString left
  // in uid.
  EXPECT_EQ(CLSIDFromString(text, &uid), S_OK);
  return uid;
}

FireAddress V4(BYTE a, BYTE b, BYTE c, BYTE d) { return MakeFireAddress(kFireAddressV4, {a, b, c, d}); }

hvxfwctl::Connection SampleConnection(ULONGLONG processId) {
  hvxfwctl::Connection connection;
  connection.remoteAddress = V4(192, 0, 2, 7);
  connection.firstPort = 49152;
  connection.secondPort = 443;
  connection.processId = processId;
  connection.connectionId = 9001;
  connection.firstByteCount = 10;
  connection.secondByteCount = 20;
  return connection;
}

// Reset comes first so that a builder reused from an earlier rule carries none of that rule's uid,
// name, action or matches into this one.
void Describe(HvxFire::IRuleBuilder* rule, const GUID& uid, const char16_t* name, DWORD action, const GUID* target) {
  EXPECT_EQ(rule->Reset(), FWSTATUS_SUCCESS);
  EXPECT_EQ(rule->SetUid(&uid), FWSTATUS_SUCCESS);
  EXPECT_EQ(rule->SetName(name), FWSTATUS_SUCCESS);
  EXPECT_EQ(rule->SetAction(action, target, 0), FWSTATUS_SUCCESS);
}

StandInCore::StandInCore() {
  // The installed path is kept because Unload, control() and CoreIsLoaded all find the library by
  // this exact path.
  installed_ = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVXFWCTL_LIBRARY), kKarvellFolder, kCoreName);
  ptxtest::UniqueKey key;
  // KEY_WOW64_32KEY writes into the 32-bit registry view, under the same key name the value is
  // read from.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Karvell", 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  // A REG_SZ value's byte count must include the terminating null, so u'\0' is appended before
  // converting to bytes.
  const auto bytes = ptxtest::Utf16Bytes(std::u16string(kKarvellFolder) + u'\0');
  EXPECT_EQ(RegSetValueExW(key.get(), u"szInstallDir64", 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

StandInCore::~StandInCore() {
  // Resetting first waits for running callbacks and lets the sink go, so their references are
  // released before LiveObjects is counted.
  control().Reset();
  EXPECT_EQ(control().LiveObjects(), 0u) << "every core object is released";
  // The control's own LoadLibraryW reference must be dropped before Unload, because Unload frees
  // only one reference.
  ReleaseControl();
  Unload();
}

Ref<HvxFire::IRegisterPointProduct> StandInCore::Load() {
  void* object = nullptr;
  EXPECT_EQ(NotComDllGetInterface(kCoreName, kFireCoreObjectName, &object, nullptr), ERROR_SUCCESS);
  // The Ref adopts the raw pointer and releases it at scope end; it is null when the loader
  // failed.
  return Ref<HvxFire::IRegisterPointProduct>(static_cast<HvxFire::IRegisterPointProduct*>(object));
}

DWORD StandInCore::Unload() {
  // GetModuleHandleW takes no reference, so a library that is not loaded is simply reported as
  // ERROR_SUCCESS.
  HMODULE library = GetModuleHandleW(installed_.c_str());
  if (library == nullptr) return ERROR_SUCCESS;
  const auto unload = reinterpret_cast<NotComDllUnloadFn>(GetProcAddress(library, "NotComDllUnload"));
  EXPECT_NE(unload, nullptr);
  const DWORD result = unload != nullptr ? unload() : ERROR_PROC_NOT_FOUND;
  // This drops the single reference the loader took; control()'s reference is expected to be gone
  // already.
  FreeLibrary(library);
  return result;
}

hvxfwctl::ITestControl& StandInCore::control() {
  if (!control_) {
    // This is a separate load of the library that keeps it mapped for as long as control_ lives.
    controlLibrary_.reset(LoadLibraryW(installed_.c_str()));
    const auto getControl =
        controlLibrary_
            ? reinterpret_cast<hvxfwctl::GetControlFn>(GetProcAddress(controlLibrary_.get(), hvxfwctl::kControlExport))
            : nullptr;
    hvxfwctl::ITestControl* control = nullptr;
    // A reference cannot be returned without an object, so the failure is recorded and the process
    // stops.
    if (getControl == nullptr || getControl(&control) != 0 || control == nullptr) {
      ADD_FAILURE() << "the stand-in core's control cannot be had";
      std::abort();
    }
    control_.reset(control);
  }
  return *control_;
}

void StandInCore::ReleaseControl() {
  // The control goes before the library, since its Release code lives inside that library.
  control_.reset();
  controlLibrary_.reset();
}

StandInCore::Bound StandInCore::Bind() {
  Bound bound;
  bound.core = Load();
  HvxFire::IControl* control = nullptr;
  // Each step runs only when the one before it succeeded, so an early failure leaves the later
  // Bound members null.
  if (bound.core) {
    EXPECT_EQ(bound.core->Register(&control, &IID_HvxFireControl, &kPointProduct), FWSTATUS_SUCCESS);
  }
  bound.control.reset(control);
  HvxFire::IPolicyManager* manager = nullptr;
  if (control != nullptr) {
    EXPECT_EQ(control->GetPolicyManager(&manager, &IID_HvxFirePolicyManager), FWSTATUS_SUCCESS);
  }
  bound.manager.reset(manager);
  return bound;
}

}  // namespace firecore_test
