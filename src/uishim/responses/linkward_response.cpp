#include "uishim/responses/list_responses.h"
#include "uishim/responses/response_arguments.h"

namespace Tavin {

using namespace responses;

CRefreshLinkwardResponse::CRefreshLinkwardResponse() : Response(u"Core.Firewall.Linkward") {}

// Elements: 3 row id, 4 program, 5 expiry (not published), 6 blocked, 7 last access
// (a date and time text), 8 end address, 9 start address, 10 type; 11 the service mode
// (VT_I4). Rows counted by element 3.
bool CRefreshLinkwardResponse::SetFromArguments(const VARIANT* raw, std::size_t count) {
  return FillFromArguments(*this, raw, count, HeadOrder::SuccessFirst, [&](const ResponseArguments& args) {
    if (args.At(11).vt == VT_I4) setBool(u"enable_link_ward", args.At(11).lVal == 1);
    AppendList(*this, args, u"connections", {3, 4, 5, 6, 7, 8, 9, 10}, {4, 9, 8, 3, 10, 7, 6}, 3,
               [](JSONParser& row, const ListColumns& columns, std::size_t i) {
                 using enum MemberKind;
                 SetRowMembers(row, columns, i, {{u"program", 4, Text}, {u"StartAddress", 9, Text},
                                                 {u"EndAddress", 8, Text}, {u"SSID", 3, Number},
                                                 {u"IPType", 10, Number}, {u"last_connection_attempt", 7, Text},
                                                 {u"action", 6, Number}});
               });
  });
}

}  // namespace Tavin
