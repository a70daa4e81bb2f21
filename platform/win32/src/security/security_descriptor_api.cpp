/*
 * Implements the Win32 calls that create, inspect and change security descriptors, working
 * directly on the caller's bytes. ControlOf is the shared entry check: it rejects null pointers
 * and wrong revisions and reads the control word. Calls that need the whole descriptor go through
 * ValidParts, which adds an entry walk over each ACL to ReadDescriptor. Length and conversion are
 * computed from those parts: GetSecurityDescriptorLength measures a descriptor in either form, and
 * MakeSelfRelativeSD serializes an absolute one with WriteSelfRelative.
 */
#include <win32/kernel/lasterror.h>
#include <win32/security/security.h>
#include <winerror.h>

#include "security/security_bytes.h"
#include "security/security_descriptor.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace sec = plat::detail::sec;

namespace {

// Only these inheritance and protection bits may be changed through SetSecurityDescriptorControl.
// Bits such as PRESENT, DEFAULTED and SE_SELF_RELATIVE change only with the parts they describe.
constexpr SECURITY_DESCRIPTOR_CONTROL kSettableControls = SE_DACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERIT_REQ |
                                                          SE_DACL_AUTO_INHERITED | SE_SACL_AUTO_INHERITED |
                                                          SE_DACL_PROTECTED | SE_SACL_PROTECTED;
constexpr std::size_t kRelativeDaclField = 16;

BYTE* Bytes(PSECURITY_DESCRIPTOR descriptor) { return static_cast<BYTE*>(descriptor); }

// The descriptor's control word, with ERROR_UNKNOWN_REVISION for what is none.
std::optional<SECURITY_DESCRIPTOR_CONTROL> ControlOf(PSECURITY_DESCRIPTOR descriptor) {
  // A null descriptor is reported as ERROR_INVALID_PARAMETER; only a wrong first byte gets
  // ERROR_UNKNOWN_REVISION.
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
  // Writes an absolute descriptor with control 0 and all four pointers null, so every part starts
  // out absent.
  std::memcpy(descriptor, &empty, sizeof empty);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  const auto control = ControlOf(descriptor);
  if (!control) return FALSE;
  // Only the absolute form holds a DACL pointer that can be replaced in place.
  if ((*control & SE_SELF_RELATIVE) != 0) return plat::FailWith(ERROR_INVALID_SECURITY_DESCR);
  auto* absolute = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  // The PRESENT and DEFAULTED bits and the pointer are cleared first. That way, a call with
  // `present` FALSE leaves no earlier DACL behind, and `defaulted` is honoured only together with
  // a DACL.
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
    // A present DACL with offset 0 is returned as a null pointer, which is a null DACL, not a
    // missing one.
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
  // Bits in `bits` outside `mask` are ignored. For example, mask SE_DACL_PROTECTED with bits 0
  // clears only that flag.
  const auto changed = static_cast<SECURITY_DESCRIPTOR_CONTROL>((*control & ~mask) | (bits & mask));
  sec::Put16(Bytes(descriptor) + 2, changed);
  return TRUE;
}

namespace {

// The parts of a descriptor whose access lists hold together too; nothing otherwise.
std::optional<plat::detail::DescriptorParts> ValidParts(PSECURITY_DESCRIPTOR descriptor) {
  auto parts = plat::detail::ReadDescriptor(descriptor);
  if (!parts) return std::nullopt;
  // ReadDescriptor checks only each ACL's header size, so the entries are walked here as well.
  for (const std::vector<BYTE>* acl : {&parts->sacl, &parts->dacl})
    if (!acl->empty() && !sec::AceList(acl->data())) return std::nullopt;
  return parts;
}

constexpr std::size_t RoundUp4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// How far the header and the parts of a valid self-relative descriptor reach.
std::size_t SelfRelativeExtent(const BYTE* bytes, const plat::detail::DescriptorParts& parts) {
  std::size_t extent = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
  const auto reach = [&](std::size_t field, const std::vector<BYTE>& part) {
    const DWORD offset = sec::Get32(bytes + field);
    // A part's end is its offset plus the length ReadDescriptor took for it (SID length, or the
    // ACL's size field). The largest end wins, and the header size is the minimum.
    if (offset != 0 && !part.empty()) extent = std::max(extent, offset + part.size());
  };
  reach(4, parts.owner);
  reach(8, parts.group);
  reach(12, parts.sacl);
  reach(16, parts.dacl);
  return extent;
}

}  // namespace

BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, PSECURITY_DESCRIPTOR_CONTROL control,
                                  LPDWORD revision) {
  // The output pointers are checked before the descriptor, so a null output is reported even for a
  // descriptor that is not valid.
  if (control == nullptr || revision == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const auto read = ControlOf(descriptor);
  if (!read) return FALSE;
  *control = *read;
  *revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  if (!ValidParts(descriptor)) return plat::FailWith(ERROR_INVALID_SECURITY_DESCR);
  return TRUE;
}

DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor) {
  const auto parts = ValidParts(descriptor);
  if (!parts) return 0;
  // A self-relative descriptor is measured by where its parts actually end, for example 124 for
  // the layout WriteSelfRelative gives DefaultDescriptor.
  if ((sec::Get16(Bytes(descriptor) + 2) & SE_SELF_RELATIVE) != 0)
    return static_cast<DWORD>(SelfRelativeExtent(Bytes(descriptor), *parts));
  std::size_t length = SECURITY_DESCRIPTOR_MIN_LENGTH;
  for (const std::vector<BYTE>* part : {&parts->owner, &parts->group, &parts->sacl, &parts->dacl})
    length += RoundUp4(part->size());
  return static_cast<DWORD>(length);
}

BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR selfRelative, LPDWORD bufferLength) {
  if (absolute == nullptr || bufferLength == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const auto parts = ValidParts(absolute);
  if (!parts) return plat::FailWith(ERROR_INVALID_SECURITY_DESCR);
  // A descriptor that is already self-relative is valid but rejected here with its own error,
  // after the validity check.
  if ((sec::Get16(Bytes(absolute) + 2) & SE_SELF_RELATIVE) != 0) return plat::FailWith(ERROR_BAD_DESCRIPTOR_FORMAT);
  const std::vector<BYTE> bytes = plat::detail::WriteSelfRelative(*parts);
  const DWORD needed = static_cast<DWORD>(bytes.size());
  // A null buffer or a short one works as a size query: the needed length is stored and
  // ERROR_INSUFFICIENT_BUFFER is returned.
  if (selfRelative == nullptr || *bufferLength < needed) {
    *bufferLength = needed;
    return plat::FailWith(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(selfRelative, bytes.data(), bytes.size());
  *bufferLength = needed;
  return TRUE;
}

bool plat::IsWholeSelfRelativeDescriptor(std::span<const BYTE> bytes) {
  return plat::detail::ReadSelfRelative(bytes).has_value();
}
