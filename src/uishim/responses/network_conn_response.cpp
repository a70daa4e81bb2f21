#include "uishim/responses/list_responses.h"
#include "uishim/responses/response_arguments.h"

namespace Tavin {

using namespace responses;

CRefreshNetworkConnResponse::CRefreshNetworkConnResponse() : Response(u"Core.Firewall.NetworkConnection") {}

// Elements 3 to 15, one column each; rows counted by element 9 (the row id).
bool CRefreshNetworkConnResponse::SetFromArguments(const VARIANT* raw, std::size_t count) {
  const ResponseArguments args(raw, count);
  SetHead(*this, args, HeadOrder::SuccessFirst);
  ListColumns columns;
  if (!args.DataFollow() || !columns.Open(args, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                                {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 9, *this)) return true;
  AppendRows(*this, u"connections", columns, [&](JSONParser& row, std::size_t i) {
    row.setString(u"notes", TextOf(columns.At(15, i)));
    row.setString(u"StartAddress", TextOf(columns.At(13, i)));
    row.setString(u"EndAddress", TextOf(columns.At(12, i)));
    row.setString(u"dateModified", TextOf(columns.At(7, i)));
    row.setString(u"networkName", TextOf(columns.At(6, i)));
    row.setString(u"connectionName", TextOf(columns.At(5, i)));
    row.setString(u"adapterDesc", TextOf(columns.At(4, i)));
    row.setInt64(u"uniqueID", NumberOf(columns.At(9, i)));
    row.setInt64(u"IPType", NumberOf(columns.At(14, i)));
    row.setInt64(u"network_type", NumberOf(columns.At(11, i)));
    row.setInt64(u"ExpiresIn", NumberOf(columns.At(10, i)));
    row.setBool(u"isWireless", FlagOf(columns.At(3, i)));
    const ATL::CComVariant autoCreated = columns.At(8, i);
    if (autoCreated.vt == VT_BOOL)
      row.setBool(u"autoCreated", autoCreated.boolVal != VARIANT_FALSE);
    else
      row.setString(u"autoCreated", autoCreated.vt == VT_BSTR ? TextOf(autoCreated) : std::u16string());
  });
  return true;
}

}  // namespace Tavin
