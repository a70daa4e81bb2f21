// A record as one flat JSON object of text members, in the record's own order.
#pragma once

#include "messagebus/analytics/tracker.h"

#include <string>

namespace Tavin::Analytics {

class CJSONFormatter {
 public:
  virtual ~CJSONFormatter() = default;
  // False (and empty text) for a record without dimensions.
  virtual bool format(const internal::CTracker::_Impl& record, std::u16string& text) const;

  // JSON string escaping: \b \t \n \f \r, a backslash before '"', '/' and '\', and
  // \uXXXX (upper-case digits) for every other character below 32 and from 127 to 159.
  static std::u16string Escape(const std::u16string& text);
};

}  // namespace Tavin::Analytics
