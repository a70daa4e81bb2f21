// Security descriptors taken apart and put together again in self-relative form, byte
// by byte.
#pragma once

#include <win32/security/security.h>

#include <optional>
#include <span>
#include <vector>

namespace plat::detail {

struct DescriptorParts {
  SECURITY_DESCRIPTOR_CONTROL control = 0;  // without SE_SELF_RELATIVE
  std::vector<BYTE> owner, group;           // SIDs; empty when absent
  std::vector<BYTE> sacl, dacl;             // ACLs; empty with the PRESENT bit: a null ACL
};

// Reads a descriptor in either form from a caller's memory; nothing when it is not one
// (wrong revision, a part that does not make sense).
std::optional<DescriptorParts> ReadDescriptor(const void* descriptor);

// Reads `bytes` that came from a file: only a self-relative descriptor is accepted, and
// only whole: every offset, SID, ACL and access entry lies within `bytes`. Nothing
// otherwise; no byte outside `bytes` is ever read.
std::optional<DescriptorParts> ReadSelfRelative(std::span<const BYTE> bytes);

std::vector<BYTE> WriteSelfRelative(const DescriptorParts& parts);

// Keeps only the parts `information` names (OWNER_/GROUP_/DACL_/SACL_SECURITY_INFORMATION).
DescriptorParts Select(DescriptorParts parts, SECURITY_INFORMATION information);

// Replaces in `target` the parts `information` names by those of `source`.
void Replace(DescriptorParts& target, const DescriptorParts& source, SECURITY_INFORMATION information);

// Every part a descriptor may have.
inline constexpr SECURITY_INFORMATION kAllSecurityParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

// What an object has until someone sets its security: owned by Administrators (group
// SYSTEM), `all` for SYSTEM and Administrators and `read` for Users, allowed with the
// entry flags `inheritance`.
DescriptorParts DefaultDescriptor(ACCESS_MASK all, ACCESS_MASK read, BYTE inheritance);

}  // namespace plat::detail
