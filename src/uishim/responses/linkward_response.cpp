#include "uishim/responses/list_responses.h"
#include "uishim/responses/response_arguments.h"

namespace Tavin {

using namespace responses;

CRefreshLinkwardResponse::CRefreshLinkwardResponse() : Response(u"Core.Firewall.Linkward") {}

// Elements: 3 row id, 4 program, 5 expiry (not published), 6 blocked, 7 last access
// (a date and time text), 8 end address, 9 start address, 10 type; 11 the service mode
// (VT_I4). Rows counted by element 3.
bool CRefreshLinkwardResponse::SetFromArguments(const VARIANT* raw, std::size_t count) {
  const ResponseArguments args(raw, count);
  SetHead(*this, args, HeadOrder::SuccessFirst);
  if (!args.DataFollow()) return true;
  if (args.At(11).vt == VT_I4) setBool(u"enable_link_ward", args.At(11).lVal == 1);
  ListColumns columns;
  if (!columns.Open(args, {3, 4, 5, 6, 7, 8, 9, 10}, {4, 9, 8, 3, 10, 7, 6}, 3, *this)) return true;
  AppendRows(*this, u"connections", columns, [&](JSONParser& row, std::size_t i) {
    row.setString(u"program", TextOf(columns.At(4, i)));
    row.setString(u"StartAddress", TextOf(columns.At(9, i)));
    row.setString(u"EndAddress", TextOf(columns.At(8, i)));
    row.setInt64(u"SSID", NumberOf(columns.At(3, i)));
    row.setInt64(u"IPType", NumberOf(columns.At(10, i)));
    row.setString(u"last_connection_attempt", TextOf(columns.At(7, i)));
    row.setInt64(u"action", NumberOf(columns.At(6, i)));
  });
  return true;
}

}  // namespace Tavin
