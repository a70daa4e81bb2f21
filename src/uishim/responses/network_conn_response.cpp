/*
 * Builds the Core.Firewall.NetworkConnection response: the head with Successful first, then a
 * "connections" array with one object per row, but only when element 2 is VARIANT_TRUE.
 */
#include "uishim/responses/list_responses.h"
#include "uishim/responses/response_arguments.h"

namespace Tavin {

using namespace responses;

// The response name passed here is the message name that postResponse publishes.
CRefreshNetworkConnResponse::CRefreshNetworkConnResponse() : Response(u"Core.Firewall.NetworkConnection") {}

// Elements 3 to 15, one column each; rows counted by element 9 (the row id).
bool CRefreshNetworkConnResponse::SetFromArguments(const VARIANT* raw, std::size_t count) {
  return FillFromArguments(*this, raw, count, HeadOrder::SuccessFirst, [&](const ResponseArguments& args) {
    // Each of elements 3 to 15 must be non-empty and is also read as a column; element 9 sets the
    // row count, so any column shorter than it drops the whole list.
    AppendList(*this, args, u"connections", {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
               {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 9,
               [](JSONParser& row, const ListColumns& columns, std::size_t i) {
                 using enum MemberKind;
                 // Element 8 is not in the table because autoCreated needs its own type-dependent
                 // handling below.
                 SetRowMembers(row, columns, i, {{u"notes", 15, Text}, {u"StartAddress", 13, Text},
                                                 {u"EndAddress", 12, Text}, {u"dateModified", 7, Text},
                                                 {u"networkName", 6, Text}, {u"connectionName", 5, Text},
                                                 {u"adapterDesc", 4, Text}, {u"uniqueID", 9, Number},
                                                 {u"IPType", 14, Number}, {u"network_type", 11, Number},
                                                 {u"ExpiresIn", 10, Number}, {u"isWireless", 3, Flag}});
                 // A flag when the element is one, else its text (the empty one for any other type).
                 const ATL::CComVariant autoCreated = columns.At(8, i);
                 // A VT_BOOL true gives autoCreated true and a VT_BSTR "x" gives "x". A VT_I4
                 // gives "", whereas a Text member would have converted the number to text.
                 if (autoCreated.vt == VT_BOOL)
                   row.setBool(u"autoCreated", autoCreated.boolVal != VARIANT_FALSE);
                 else
                   row.setString(u"autoCreated", autoCreated.vt == VT_BSTR ? TextOf(autoCreated) : std::u16string());
               });
  });
}

}  // namespace Tavin
