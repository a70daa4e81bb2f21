// One intrusion-detection switch of the settings (element "idsrule").
#pragma once

#include "shared/settings/ptx_xml_attrs.h"

#include <windows.h>

#include <array>

// The ids every settings object knows, each switched on unless the settings say not.
inline constexpr std::array<DWORD, 17> kBuiltInIdsIds = {2,  3,  4,  5,  6,  7,  11, 12, 13,
                                                         14, 15, 16, 17, 18, 19, 20, 21};

class CIDS : public CPTXXMLAttrs {
 public:
  CIDS() = default;
  CIDS(DWORD switchId, DWORD switchValue) : id(switchId), value(switchValue) {}

  // "id" (0 when absent) and "value" (1 when absent) of an element. A number that cannot
  // be read raises a _com_error.
  void ReadXml(pugi::xml_node element);
  // Writes "id" and "value" on the element the writer has started.
  void WriteXml(CXmlTextWriter& writer) const;

  DWORD id = 0;
  DWORD value = 1;  // 1 switches the detection on

 protected:
  std::span<const KnownAttribute> KnownAttributes() const override;
};
