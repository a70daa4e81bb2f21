#include <win32/kernel/lasterror.h>
#include <win32/security/security.h>
#include <winerror.h>

#include "security/security_bytes.h"
#include "security/security_descriptor.h"

#include <cstring>

namespace sec = plat::detail::sec;

namespace {

constexpr SECURITY_DESCRIPTOR_CONTROL kSettableControls = SE_DACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERIT_REQ |
                                                          SE_DACL_AUTO_INHERITED | SE_SACL_AUTO_INHERITED |
                                                          SE_DACL_PROTECTED | SE_SACL_PROTECTED;
constexpr std::size_t kRelativeDaclField = 16;

BYTE* Bytes(PSECURITY_DESCRIPTOR descriptor) { return static_cast<BYTE*>(descriptor); }

// The descriptor's control word, with ERROR_UNKNOWN_REVISION for what is none.
std::optional<SECURITY_DESCRIPTOR_CONTROL> ControlOf(PSECURITY_DESCRIPTOR descriptor) {
  if (descriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  if (Bytes(descriptor)[0] != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return std::nullopt;
  }
  return sec::Get16(Bytes(descriptor) + 2);
}

}  // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (descriptor == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  if (revision != SECURITY_DESCRIPTOR_REVISION) return plat::FailWith(ERROR_UNKNOWN_REVISION);
  const SECURITY_DESCRIPTOR empty{SECURITY_DESCRIPTOR_REVISION, 0, 0, nullptr, nullptr, nullptr, nullptr};
  std::memcpy(descriptor, &empty, sizeof empty);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  const auto control = ControlOf(descriptor);
  if (!control) return FALSE;
  if ((*control & SE_SELF_RELATIVE) != 0) return plat::FailWith(ERROR_INVALID_SECURITY_DESCR);
  auto* absolute = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  absolute->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(*control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  absolute->Dacl = nullptr;
  if (present) {
    absolute->Control |= SE_DACL_PRESENT;
    absolute->Dacl = dacl;
    if (defaulted) absolute->Control |= SE_DACL_DEFAULTED;
  }
  return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl, LPBOOL defaulted) {
  const auto control = ControlOf(descriptor);
  if (!control) return FALSE;
  if (present == nullptr || dacl == nullptr || defaulted == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  *present = (*control & SE_DACL_PRESENT) != 0 ? TRUE : FALSE;
  if (!*present) return TRUE;  // the other outputs are left alone, as at home
  *defaulted = (*control & SE_DACL_DEFAULTED) != 0 ? TRUE : FALSE;
  if ((*control & SE_SELF_RELATIVE) != 0) {
    const DWORD offset = sec::Get32(Bytes(descriptor) + kRelativeDaclField);
    *dacl = offset == 0 ? nullptr : reinterpret_cast<PACL>(Bytes(descriptor) + offset);
  } else {
    *dacl = static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Dacl;
  }
  return TRUE;
}

BOOL SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL mask,
                                  SECURITY_DESCRIPTOR_CONTROL bits) {
  const auto control = ControlOf(descriptor);
  if (!control) return FALSE;
  if ((mask & ~kSettableControls) != 0 || (bits & ~kSettableControls) != 0) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const auto changed = static_cast<SECURITY_DESCRIPTOR_CONTROL>((*control & ~mask) | (bits & mask));
  sec::Put16(Bytes(descriptor) + 2, changed);
  return TRUE;
}

bool plat::IsWholeSelfRelativeDescriptor(std::span<const BYTE> bytes) {
  return plat::detail::ReadSelfRelative(bytes).has_value();
}
