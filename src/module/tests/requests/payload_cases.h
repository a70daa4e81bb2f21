// Tables of getter calls on payload texts: what the getter answers, what it writes into
// the handler's VARIANT (whose type it must keep) and which level-4 line it logs.
#pragma once

#include "shared/tests/logging/log_capture.h"

#include <atlbase.h>
#include <gtest/gtest.h>
#include <win32/text/utf.h>

#include <optional>
#include <string>
#include <vector>

namespace request_test {

struct GetterCase {
  const char* what;
  std::u16string payload;
  bool result;
  std::optional<ATL::CComVariant> written;  // none: the output keeps what the handler put there
  std::string log;                          // "" : no line
};

// The handler's output of type `vt` with a value a getter cannot write by chance.
inline ATL::CComVariant HandlerOutput(VARTYPE vt) {
  ATL::CComVariant out;
  if (vt == VT_BSTR) {
    out = u"untouched";
  } else {
    out.vt = vt;
    out.lVal = 0x5A5A;
  }
  return out;
}

template <class Payload>
void RunGetterCases(bool (Payload::*getter)(VARIANT*), VARTYPE vt, const char16_t* function,
                    const std::vector<GetterCase>& cases, const ptxtest::LogCapture& log) {
  std::size_t linesBefore = log.LinesOf(function).size();
  for (const GetterCase& c : cases) {
    SCOPED_TRACE(c.what);
    Payload payload(c.payload);
    ATL::CComVariant out = HandlerOutput(vt);
    EXPECT_EQ((payload.*getter)(&out), c.result);
    EXPECT_EQ(out.vt, vt);
    EXPECT_EQ(out, c.written.value_or(HandlerOutput(vt)));
    const auto lines = log.LinesOf(function);
    if (c.log.empty()) {
      EXPECT_EQ(lines.size(), linesBefore);
    } else {
      EXPECT_EQ(lines.size(), linesBefore + 1);
      if (lines.size() > linesBefore) {
        EXPECT_EQ(lines.back().level, 4);
        EXPECT_EQ(lines.back().message, c.log);
      }
    }
    linesBefore = lines.size();
  }
}

inline ATL::CComVariant Bool(bool value) { return ATL::CComVariant(value); }
inline ATL::CComVariant I4(LONG value) { return ATL::CComVariant(value); }
inline ATL::CComVariant Text(const char16_t* value) { return ATL::CComVariant(value); }

}  // namespace request_test
