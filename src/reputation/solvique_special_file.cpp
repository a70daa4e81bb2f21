// The special-address file "ptxsqsa.dat" of the install folder: domain patterns, IPv4
// addresses and ranges, and IPv6 prefixes added to the built-in never-rated lists.
#include "reputation/solvique.h"
#include "reputation/solvique_xml.h"

#include "shared/os/file_system.h"
#include "shared/net/fire_address.h"

#include <shlwapi.h>
#include <win32/files/shell_folders.h>

#include <optional>

namespace {

// An IPv6 prefix length the entry does not give (or cannot have) means the one address.
constexpr DWORD kWholeAddressPrefix = 128;

SolviqueSpecialEntry Ipv6Entry(const FireAddress& network, DWORD prefix) {
  // A prefix of 0 or 200 becomes 128, the single address.
  if (prefix == 0 || prefix > kWholeAddressPrefix) prefix = kWholeAddressPrefix;
  SolviqueSpecialEntry entry{network, CSolvique::BuildPrefixMask(prefix), prefix};
  // Clears the host bits so IsSpecialAddress's masked compare can match: 2001:db8::1 with prefix
  // 32 is stored as 2001:db8::.
  for (int i = 0; i < 16; ++i) entry.start.address[i] &= entry.endOrMask.address[i];
  return entry;
}

}  // namespace

std::u16string CSolvique::GetSpecialAddressFilePath() {
  WCHAR folder[MAX_PATH] = {};
  // If the folder cannot be found, a bare file name is returned, which resolves against the
  // current directory.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder))) return u"ptxsqsa.dat";
  std::u16string path = std::u16string(folder) + u"\\Halvex\\PTX";
  DWORD error = 0;
  // Creates the folder as a side effect of every lookup; its error is not used.
  Fennrock::CreateDirectoryTree(path.c_str(), &error);
  return path + u"\\ptxsqsa.dat";
}

BOOL CSolvique::LoadSpecialAddresses() {
  const std::u16string path = GetSpecialAddressFilePath();
  if (!PathFileExistsW(path.c_str())) return FALSE;
  SolviqueXmlDocument document = CreateSolviqueXml();
  if (document == nullptr) return FALSE;
  const DWORD loaded = document->LoadEncipheredFile(path.c_str());
  if (loaded != 0) {
    Log(4, u"[SqSDK] Failed to load special addresses from %s: %d", path, static_cast<int>(loaded));
    return FALSE;
  }
  Log(3, u"[SqSDK] Loading special addresses from %s", path);

  // Entries are appended to the built-in lists with no check for duplicates, and the method
  // returns TRUE once the file loads, even if no entry is used.
  ForEachChildElement(document->GetRoot(), u"entry", [&](IXMLDOMElement* element) {
    const std::optional<std::u16string> domain = GetAttrText(element, u"domain");
    const std::optional<std::u16string> from = GetAttrText(element, u"from");
    const std::optional<std::u16string> to = GetAttrText(element, u"to");
    if (!domain || !from || !to) return;  // an element without its texts is skipped
    // A non-empty domain makes the entry a domain pattern only, and its addresses are not read.
    if (!domain->empty()) {
      m_specialDomains.push_back(*domain);
      Log(3, u"[SqSDK] Special domain added: %s", *domain);
      return;
    }
    CComVariant prefixValue;
    element->getAttribute(CComBSTR(u"prefix"), &prefixValue);
    // A prefix that ToUIntOrDefault cannot read gives 0, which Ipv6Entry turns into 128.
    const DWORD prefix = CHvXMLBase::ToUIntOrDefault(prefixValue, 0);
    const std::u16string prefixText = GetAttrText(element, u"prefix").value_or(u"");

    FireAddress start{};
    FireAddress end{};
    if (!ParseSolviqueAddress(*from, start)) return;
    end = start;
    // An empty "to" makes a single address, and a "to" that does not parse drops the entry.
    if (!to->empty() && !ParseSolviqueAddress(*to, end)) return;
    if (start.version == kFireAddressV4) {
      // IPv4 gets the range from "from" to "to"; for IPv6, "to" only has to parse and the prefix
      // decides the entry.
      m_specialEntries.push_back({start, end, FireAddressEquals(&start, &end) ? 0u : 1u});
    } else {
      m_specialEntries.push_back(Ipv6Entry(start, prefix));
    }
    Log(3, u"[SqSDK] Special address added: domain: from: %s, to: %s, prefix: %s", *from, *to, prefixText);
  });
  return TRUE;
}
