/*
 * Converts security descriptors between their in-memory forms and DescriptorParts, which holds the
 * control word without SE_SELF_RELATIVE and each SID or ACL as its own byte vector. ReadDescriptor
 * takes a caller's descriptor in absolute or self-relative form through the unbounded Sid/Acl
 * helpers. ReadSelfRelative reads untrusted file bytes through PartAt and the Bounded helpers,
 * which check every length against the span. WriteSelfRelative turns parts back into bytes. Select
 * and Replace copy whole parts, together with their control bits, according to
 * SECURITY_INFORMATION. DefaultDescriptor builds the parts an object has before any security is
 * set.
 */
#include "security/security_descriptor.h"

#include "security/security_bytes.h"

#include <cstring>
#include <utility>

namespace plat::detail {
namespace {

// Revision, a zero byte, a u16 control word, and four u32 offsets for owner, group, SACL and DACL:
// 4 + 16 = 20 bytes.
constexpr std::size_t kRelativeHeader = 20;

using sec::Get16;
using sec::Get32;

std::optional<std::vector<BYTE>> Sid(const BYTE* p) {
  // A null pointer means the part is absent, which DescriptorParts stores as an empty vector, not
  // as a failure.
  if (p == nullptr) return std::vector<BYTE>{};
  if (!sec::ValidSid(p)) return std::nullopt;
  return sec::SidBytes(p);
}

std::optional<std::vector<BYTE>> Acl(const BYTE* p) {
  if (p == nullptr) return std::vector<BYTE>{};
  const WORD size = Get16(p + 2);
  // The copy length comes from the ACL's own size field; only its lower bound is checked here.
  if (size < sizeof(ACL)) return std::nullopt;
  return std::vector<BYTE>(p, p + size);
}

// The part at the offset in header field `field` of a self-relative descriptor: empty
// for offset 0 (absent), nothing when it does not lie within `bytes`.
std::optional<std::span<const BYTE>> PartAt(std::span<const BYTE> bytes, std::size_t field) {
  const DWORD offset = Get32(bytes.data() + field);
  if (offset == 0) return std::span<const BYTE>{};
  // Because an offset equal to the size is rejected, a part that is present always yields a
  // non-empty span, which keeps it distinct from the empty span meaning "absent".
  if (offset < kRelativeHeader || offset >= bytes.size()) return std::nullopt;
  return bytes.subspan(offset);
}

std::optional<std::vector<BYTE>> BoundedSid(std::span<const BYTE> rest) {
  if (rest.empty()) return std::vector<BYTE>{};
  // The SID length comes from its count byte, so it is checked against `rest` before SidBytes
  // copies that many bytes.
  if (rest.size() < sec::kSidHeader || !sec::ValidSid(rest.data()) || sec::SidLength(rest.data()) > rest.size())
    return std::nullopt;
  return sec::SidBytes(rest.data());
}

std::optional<std::vector<BYTE>> BoundedAcl(std::span<const BYTE> rest) {
  if (rest.empty()) return std::vector<BYTE>{};
  if (rest.size() < sec::kAclHeader) return std::nullopt;
  const WORD size = Get16(rest.data() + 2);
  // The entries are walked within the list's own size, which lies within `rest`.
  if (size < sec::kAclHeader || size > rest.size() || !sec::AceList(rest.data())) return std::nullopt;
  // Only the list's declared size is kept, even when later parts follow it in `rest`.
  return std::vector<BYTE>(rest.begin(), rest.begin() + size);
}

}  // namespace

std::optional<DescriptorParts> ReadSelfRelative(std::span<const BYTE> bytes) {
  if (bytes.size() < kRelativeHeader || bytes[0] != SECURITY_DESCRIPTOR_REVISION) return std::nullopt;
  const WORD control = Get16(bytes.data() + 2);
  if ((control & SE_SELF_RELATIVE) == 0) return std::nullopt;
  // All four offsets must lie in range, including those of a SACL or DACL whose PRESENT bit is
  // clear; those parts are dropped only afterwards.
  auto owner = PartAt(bytes, 4), group = PartAt(bytes, 8), sacl = PartAt(bytes, 12), dacl = PartAt(bytes, 16);
  if (!owner || !group || !sacl || !dacl) return std::nullopt;
  if ((control & SE_SACL_PRESENT) == 0) sacl = std::span<const BYTE>{};
  if ((control & SE_DACL_PRESENT) == 0) dacl = std::span<const BYTE>{};
  auto ownerBytes = BoundedSid(*owner), groupBytes = BoundedSid(*group);
  auto saclBytes = BoundedAcl(*sacl), daclBytes = BoundedAcl(*dacl);
  if (!ownerBytes || !groupBytes || !saclBytes || !daclBytes) return std::nullopt;
  // The control word is returned without SE_SELF_RELATIVE, so writing the parts back sets that bit
  // again.
  return DescriptorParts{static_cast<SECURITY_DESCRIPTOR_CONTROL>(control & ~SE_SELF_RELATIVE), std::move(*ownerBytes),
                         std::move(*groupBytes), std::move(*saclBytes), std::move(*daclBytes)};
}

std::optional<DescriptorParts> ReadDescriptor(const void* descriptor) {
  const auto* bytes = static_cast<const BYTE*>(descriptor);
  if (bytes == nullptr || bytes[0] != SECURITY_DESCRIPTOR_REVISION) return std::nullopt;
  const WORD control = Get16(bytes + 2);
  const BYTE *owner, *group, *sacl, *dacl;
  if ((control & SE_SELF_RELATIVE) != 0) {
    auto at = [&](std::size_t field) {
      const DWORD offset = Get32(bytes + field);
      // Offsets are relative to the start of the descriptor; 0 marks an absent part, as in the
      // self-relative layout.
      return offset == 0 ? nullptr : bytes + offset;
    };
    owner = at(4), group = at(8), sacl = at(12), dacl = at(16);
  } else {
    SECURITY_DESCRIPTOR absolute;
    // The absolute header is copied into a local struct, and its pointer fields are then read from
    // that copy.
    std::memcpy(&absolute, descriptor, sizeof absolute);
    owner = static_cast<const BYTE*>(absolute.Owner), group = static_cast<const BYTE*>(absolute.Group);
    sacl = reinterpret_cast<const BYTE*>(absolute.Sacl), dacl = reinterpret_cast<const BYTE*>(absolute.Dacl);
  }
  // When a PRESENT bit is clear, its pointer is ignored, so stale pointers in a descriptor do not
  // produce a part.
  if ((control & SE_SACL_PRESENT) == 0) sacl = nullptr;
  if ((control & SE_DACL_PRESENT) == 0) dacl = nullptr;
  auto ownerBytes = Sid(owner), groupBytes = Sid(group);
  auto saclBytes = Acl(sacl), daclBytes = Acl(dacl);
  if (!ownerBytes || !groupBytes || !saclBytes || !daclBytes) return std::nullopt;
  return DescriptorParts{static_cast<SECURITY_DESCRIPTOR_CONTROL>(control & ~SE_SELF_RELATIVE), std::move(*ownerBytes),
                         std::move(*groupBytes), std::move(*saclBytes), std::move(*daclBytes)};
}

std::vector<BYTE> WriteSelfRelative(const DescriptorParts& parts) {
  std::vector<BYTE> out{SECURITY_DESCRIPTOR_REVISION, 0};
  // The header starts zeroed, so each offset field stays 0 for a part that append skips as empty.
  out.resize(kRelativeHeader, 0);
  sec::Put16(&out[2], static_cast<WORD>(parts.control | SE_SELF_RELATIVE));
  // The parts follow in the usual order: SACL, DACL, owner, group.
  auto append = [&](std::size_t field, const std::vector<BYTE>& part) {
    if (part.empty()) return;
    // Each offset is the output size at the moment the part is added. For DefaultDescriptor: no
    // SACL, DACL (76 bytes) at 20, owner (16) at 96, group (12) at 112, 124 bytes in all.
    sec::Put32(&out[field], static_cast<DWORD>(out.size()));
    out.insert(out.end(), part.begin(), part.end());
  };
  append(12, parts.sacl);
  append(16, parts.dacl);
  append(4, parts.owner);
  append(8, parts.group);
  return out;
}

DescriptorParts Select(DescriptorParts parts, SECURITY_INFORMATION information) {
  // Starting from empty parts with control 0 means any part not named in `information` stays
  // absent and its control bits stay clear.
  DescriptorParts none;
  Replace(none, parts, information);
  return none;
}

void Replace(DescriptorParts& target, const DescriptorParts& source, SECURITY_INFORMATION information) {
  auto take = [&](SECURITY_INFORMATION bit, std::vector<BYTE>& to, const std::vector<BYTE>& from, WORD controls) {
    if ((information & bit) == 0) return;
    to = from;
    // Only the control bits that belong to the copied part are taken from `source`; all of
    // `target`'s other bits are kept.
    target.control =
        static_cast<SECURITY_DESCRIPTOR_CONTROL>((target.control & ~controls) | (source.control & controls));
  };
  take(OWNER_SECURITY_INFORMATION, target.owner, source.owner, SE_OWNER_DEFAULTED);
  take(GROUP_SECURITY_INFORMATION, target.group, source.group, SE_GROUP_DEFAULTED);
  take(DACL_SECURITY_INFORMATION, target.dacl, source.dacl,
       SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED);
  take(SACL_SECURITY_INFORMATION, target.sacl, source.sacl,
       SE_SACL_PRESENT | SE_SACL_DEFAULTED | SE_SACL_AUTO_INHERITED | SE_SACL_PROTECTED);
}

DescriptorParts DefaultDescriptor(ACCESS_MASK all, ACCESS_MASK read, BYTE inheritance) {
  using sec::kNtAuthority;
  using sec::MakeSid;
  const auto system = MakeSid(kNtAuthority, {SECURITY_LOCAL_SYSTEM_RID});
  const auto administrators = MakeSid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
  const auto users = MakeSid(kNtAuthority, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS});
  std::vector<BYTE> aces;
  for (const auto& [mask, sid] : {std::pair{all, system}, std::pair{all, administrators}, std::pair{read, users}})
    sec::AppendAccessAce(aces, {ACCESS_ALLOWED_ACE_TYPE, inheritance, mask, sid});
  // The aggregate order is control, owner, group, SACL, DACL: Administrators owns it, SYSTEM is
  // the group, there is no SACL, and the DACL holds three entries.
  return DescriptorParts{SE_DACL_PRESENT, administrators, system, {}, sec::BuildAcl(ACL_REVISION, 3, aces)};
}

}  // namespace plat::detail
