// One application rule of the settings (element "app"): a program's permission, found by
// the MD5 of its file.
#pragma once

#include "shared/net/port_list.h"
#include "shared/settings/ptx_xml_attrs.h"

#include <windows.h>

#include <array>
#include <memory>
#include <string>

using Md5Hash = std::array<BYTE, 16>;

class CPTXAppRule : public CPTXXMLAttrs {
 public:
  // Permission 0, reputation on, every other number 0, texts and lists empty.
  CPTXAppRule() = default;
  // A rule holding the other's fields (CopyFrom); its attribute map starts empty.
  CPTXAppRule(const CPTXAppRule& other) : CPTXXMLAttrs() { CopyFrom(other); }
  CPTXAppRule& operator=(const CPTXAppRule&) = delete;

  // A rule for the file at `path` with its MD5 (ComputeHash).
  static std::unique_ptr<CPTXAppRule> CreateForPath(const std::u16string& path, DWORD permission,
                                                    DWORD communityPermission);
  // The same with a known hash; a zero hash is computed from the file instead.
  static std::unique_ptr<CPTXAppRule> CreateForPathAndHash(const std::u16string& path, DWORD permission,
                                                           DWORD communityPermission, const Md5Hash& hash);

  // With a path: `md5Hash` becomes the MD5 of the file (zero when it cannot be opened)
  // and the texts are rebuilt. Whether the file could be opened.
  bool ComputeHash();
  // Copies every field but the attribute map.
  void CopyFrom(const CPTXAppRule& other);
  // The md5 text from `md5Hash` (32 upper-case digits), the port texts from the lists.
  void UpdateTextFields();

  // Fills the rule from an "app" element: its attributes, then the parsed forms of the
  // md5 and port texts. A number that cannot be read raises a _com_error.
  void ReadXml(pugi::xml_node element);
  // Writes the rule's attributes on the "app" element the writer has started; "blockedprocid" is cleared first
  // when the permission's low byte is not 0.
  void WriteXml(CXmlTextWriter& writer);

  Md5Hash md5Hash{};  // the key by which the engine finds a program's rule
  DWORD permission = 0;
  DWORD scope = 0;
  DWORD communityPermission = 0;  // "qxperm"
  DWORD enableSq = 1;
  LONG system = 0;
  LONG forceDecider = 0;
  DWORD blockedProcessId = 0;
  std::u16string path;
  std::u16string md5Text;
  LONG edgeTraversal = 0;  // run-time only, never in the XML
  // Low 16 bits: the permission another product set; high 16 bits: 0 none, 1 set by
  // such a command, 2 changed by the user since ("permissionexernal").
  DWORD externalPermission = 0;
  std::u16string productName;
  std::u16string tcpPortsPublic;
  std::u16string udpPortsPublic;
  CPortList tcpPublicPorts;
  CPortList udpPublicPorts;
  std::u16string tcpPortsWork;
  std::u16string udpPortsWork;
  CPortList tcpWorkPorts;
  CPortList udpWorkPorts;
  bool modified = false;

 protected:
  std::span<const KnownAttribute> KnownAttributes() const override;
};
