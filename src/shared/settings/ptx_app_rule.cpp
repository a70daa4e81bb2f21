/*
 * Builds, copies, reads and writes one application rule, keyed by the MD5 hash of its program
 * file. Both factories start from NewRule, then either hash the file or take the given hash. Both
 * routes end in UpdateTextFields, so md5Text matches md5Hash. ReadXml works the other way:
 * ReadAttributes fills the texts, which are then parsed into the hash bytes and the port lists.
 * WriteXml writes only the table's attributes, which hold the texts, so the texts must be current
 * before a write.
 */
#include "shared/settings/ptx_app_rule.h"

#include "shared/crypto/file_digest.h"
#include "shared/util/hex_bytes.h"
#include "shared/settings/ptx_settings_defs.h"

namespace {

// The all-zero hash is what ComputeHash leaves after a failed read, and what CreateForPathAndHash
// treats as no hash given.
constexpr Md5Hash kZeroHash{};

using AppRule = CPTXAppRule;
// Each entry pairs a member with its attribute name and, where given, the value taken when the
// attribute is absent. For example, permission falls back to PERMISSION_FULL and enableSq to 1.
// The XML carries md5Text and the port texts, not md5Hash or the port lists, and edgeTraversal has
// no entry.
constexpr KnownAttribute kAppRuleAttributes[] = {
    Known<&AppRule::blockedProcessId>("blockedprocid"),
    Known<&AppRule::enableSq>("enablesq", 1),
    Known<&AppRule::forceDecider>("forcedecider"),
    Known<&AppRule::md5Text>("md5"),
    Known<&AppRule::modified>("modified"),
    Known<&AppRule::path>("path"),
    Known<&AppRule::permission>("permission", PERMISSION_FULL),
    Known<&AppRule::externalPermission>("permissionexernal"),
    Known<&AppRule::productName>("productname"),
    Known<&AppRule::communityPermission>("qxperm"),
    Known<&AppRule::scope>("scope"),
    Known<&AppRule::system>("system"),
    Known<&AppRule::tcpPortsPublic>("tcpportspublic"),
    Known<&AppRule::tcpPortsWork>("tcpportswork"),
    Known<&AppRule::udpPortsPublic>("udpportspublic"),
    Known<&AppRule::udpPortsWork>("udpportswork"),
};
// Compilation fails if a new entry breaks the name order.
static_assert(IsSortedByName(kAppRuleAttributes));

// Sets only the three given fields; every other field keeps its default until the factory sets the
// hash.
std::unique_ptr<CPTXAppRule> NewRule(const std::u16string& path, DWORD permission, DWORD communityPermission) {
  auto rule = std::make_unique<CPTXAppRule>();
  rule->path = path;
  rule->permission = permission;
  rule->communityPermission = communityPermission;
  return rule;
}

}  // namespace

std::unique_ptr<CPTXAppRule> CPTXAppRule::CreateForPath(const std::u16string& path, DWORD permission,
                                                        DWORD communityPermission) {
  auto rule = NewRule(path, permission, communityPermission);
  rule->ComputeHash();
  return rule;
}

std::unique_ptr<CPTXAppRule> CPTXAppRule::CreateForPathAndHash(const std::u16string& path, DWORD permission,
                                                               DWORD communityPermission, const Md5Hash& hash) {
  auto rule = NewRule(path, permission, communityPermission);
  // A zero hash counts as none, so the file is hashed instead. A nonzero hash is taken as it is,
  // and only the texts are rebuilt.
  if (hash != kZeroHash) {
    rule->md5Hash = hash;
    rule->UpdateTextFields();
  } else {
    rule->ComputeHash();
  }
  return rule;
}

bool CPTXAppRule::ComputeHash() {
  // An empty path returns false before anything changes, so the hash and texts keep their old
  // values.
  if (path.empty()) return false;
  // A file that cannot be read leaves the hash zero.
  md5Hash = kZeroHash;
  const bool opened = GetFileMd5(path.c_str(), md5Hash.data(), static_cast<DWORD>(md5Hash.size()));
  // The texts are rebuilt even when the read failed, so md5Text then shows the zero hash.
  UpdateTextFields();
  return opened;
}

// Copies each field one by one, edgeTraversal included, but not the inherited attribute map. A
// field added to the class needs its own line here.
void CPTXAppRule::CopyFrom(const CPTXAppRule& other) {
  md5Hash = other.md5Hash;
  permission = other.permission;
  scope = other.scope;
  externalPermission = other.externalPermission;
  productName = other.productName;
  communityPermission = other.communityPermission;
  enableSq = other.enableSq;
  system = other.system;
  forceDecider = other.forceDecider;
  blockedProcessId = other.blockedProcessId;
  path = other.path;
  md5Text = other.md5Text;
  edgeTraversal = other.edgeTraversal;
  tcpPortsPublic = other.tcpPortsPublic;
  udpPortsPublic = other.udpPortsPublic;
  tcpPortsWork = other.tcpPortsWork;
  udpPortsWork = other.udpPortsWork;
  tcpPublicPorts = other.tcpPublicPorts;
  udpPublicPorts = other.udpPublicPorts;
  tcpWorkPorts = other.tcpWorkPorts;
  udpWorkPorts = other.udpWorkPorts;
  modified = other.modified;
}

// Goes from the binary forms to the texts, the reverse of ReadXml. The four port texts are
// overwritten with what their lists format to.
void CPTXAppRule::UpdateTextFields() {
  md5Text = HexText(md5Hash.data(), md5Hash.size());
  FormatPortRanges(tcpPortsPublic, tcpPublicPorts);
  FormatPortRanges(udpPortsPublic, udpPublicPorts);
  FormatPortRanges(tcpPortsWork, tcpWorkPorts);
  FormatPortRanges(udpPortsWork, udpWorkPorts);
}

std::span<const KnownAttribute> CPTXAppRule::KnownAttributes() const { return kAppRuleAttributes; }

void CPTXAppRule::ReadXml(pugi::xml_node element) {
  ReadAttributes(element);
  // The hash and lists are parsed only after ReadAttributes, because they come from the texts it
  // fills.
  ReadHexPairs(md5Text, md5Hash.data(), md5Hash.size());
  ParsePortRanges(tcpPortsPublic, tcpPublicPorts);
  ParsePortRanges(udpPortsPublic, udpPublicPorts);
  ParsePortRanges(tcpPortsWork, tcpWorkPorts);
  ParsePortRanges(udpPortsWork, udpWorkPorts);
}

void CPTXAppRule::WriteXml(CXmlTextWriter& writer) {
  // Changes the rule before writing. A permission of 0x0102 has low byte 2 and clears
  // blockedProcessId, while 0x0100 keeps it.
  if ((permission & 0xFF) != 0) blockedProcessId = 0;
  WriteAttributes(writer);
}
