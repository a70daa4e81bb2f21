/*
 * Builds the Core.Firewall.ProgramInternetConnection response: the head with Successful first,
 * then a "programs" array when element 2 is VARIANT_TRUE.
 */
#include "uishim/responses/list_responses.h"
#include "uishim/responses/response_arguments.h"

namespace Tavin {

using namespace responses;

CRefreshProgramInetConnResponse::CRefreshProgramInetConnResponse()
    : Response(u"Core.Firewall.ProgramInternetConnection") {}

// Elements: 4 reputation setting, 8 row id, 9 scope, 10 access code, 11 name, 12 path,
// 13 icon; rows counted by element 8.
bool CRefreshProgramInetConnResponse::SetFromArguments(const VARIANT* raw, std::size_t count) {
  return FillFromArguments(*this, raw, count, HeadOrder::SuccessFirst, [&](const ResponseArguments& args) {
    // Elements 11 and 13 must be present but are never read; element 8, the row id, sets the row
    // count.
    AppendList(*this, args, u"programs", {4, 8, 9, 10, 11, 12, 13}, {12, 9, 10, 4, 8}, 8,
               [](JSONParser& row, const ListColumns& columns, std::size_t i) {
                 using enum MemberKind;
                 // access and permission are published unsigned, so a -1 element appears as
                 // 18446744073709551615.
                 SetRowMembers(row, columns, i, {{u"program_filename", 12, Text}, {u"access", 9, Unsigned},
                                                 {u"permission", 10, Unsigned}});
                 // Element 4 is converted to a number: any non-zero value, such as 1 or -1, gives
                 // "on", while 0 or a value that cannot be converted gives "off".
                 row.setString(u"link_ward", NumberOf(columns.At(4, i)) != 0 ? u"on" : u"off");
                 SetRowMembers(row, columns, i, {{u"program_id", 8, Number}});
               });
  });
}

}  // namespace Tavin
