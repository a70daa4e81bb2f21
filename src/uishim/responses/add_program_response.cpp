#include "uishim/responses/list_responses.h"
#include "uishim/responses/response_arguments.h"

namespace Tavin {

using namespace responses;

CNotifyAddProgramResponse::CNotifyAddProgramResponse() : Response(u"Core.Firewall.NotifyAddProgram") {}

// Elements: 3 reputation setting, 4 icon, 5 row id, 6 scope, 7 access code, 8 company,
// 9 path, 10 (not published); each member only when its element has its type.
bool CNotifyAddProgramResponse::SetFromArguments(const VARIANT* raw, std::size_t count) {
  return FillFromArguments(*this, raw, count, HeadOrder::CodeFirst, [&](const ResponseArguments& args) {
    const auto number = [&](const char16_t* name, std::size_t element) {
      if (args.At(element).vt == VT_I4) setUint64(name, Unsigned64(args.At(element).lVal));
    };
    const auto text = [&](const char16_t* name, std::size_t element) {
      if (args.At(element).vt == VT_BSTR) setString(name, TextOf(args.At(element)));
    };
    number(u"IPReputation", 3);
    text(u"IconPath", 4);
    number(u"ID", 5);
    number(u"access", 6);
    number(u"permission", 7);
    text(u"Company", 8);
    text(u"FilePath", 9);
  });
}

}  // namespace Tavin
