// CAppRule: one row of the program permission list, filled from an application rule of
// the automation API and from the program's file (LoadProgramEntry): what the interface
// shows of the program, its icon picture and its sort key.
#pragma once

#include "idl/ptx_api.h"
#include "shared/image/temp_image.h"

#include <atlbase.h>

#include <string>

namespace uishim {

class CAppRule {
 public:
  CAppRule();
  virtual ~CAppRule();
  CAppRule(const CAppRule&) = delete;
  CAppRule& operator=(const CAppRule&) = delete;

  // Selects the sort key's layout; set by the owner before the entry is loaded.
  LONG sortKind = 0;
  std::u16string path;  // long form
  std::u16string displayName;
  std::u16string fileName;
  LONG permission = 0;  // as the settings store it
  LONG scope = 0;
  LONG reputation = 1;
  LONG property4 = 0;  // the automation API's rule has none: stays 0
  ATL::CComVariant description;
  ATL::CComVariant company;
  ATL::CComVariant identity;  // item property 0 as read
  ATL::CComVariant md5;       // item property 1 as read
  ATL::CComVariant infoFound;  // VT_BOOL
  // The program's MD5 from the settings, when it is one (32 hexadecimal digits, not all
  // zero); names the icon's file.
  std::u16string iconKey;
  CTempImage iconImage;
  BOOL system = FALSE;
  std::u16string sortKey;
};

// Whether a settings text is a usable MD5 digest: 32 hexadecimal digits, not all zero (the
// digest older components stored for files they did not hash).
bool IsUsableDigest(const std::u16string& text);

// Fills the entry from the rule object (properties 2, 0, 1, 3, 4, 5, 6, 7 read in this
// order; a read that fails leaves its field empty or 0) and from the program's file, or
// the firewall service on its behalf. Always 0.
LONG LoadProgramEntry(CAppRule& entry, IHvConfig* rule);

}  // namespace uishim
