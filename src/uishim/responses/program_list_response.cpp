#include "uishim/responses/list_responses.h"
#include "uishim/responses/response_arguments.h"

namespace Tavin {

using namespace responses;

CRefreshProgramInetConnResponse::CRefreshProgramInetConnResponse()
    : Response(u"Core.Firewall.ProgramInternetConnection") {}

// Elements: 4 reputation setting, 8 row id, 9 scope, 10 access code, 11 name, 12 path,
// 13 icon; rows counted by element 8.
bool CRefreshProgramInetConnResponse::SetFromArguments(const VARIANT* raw, std::size_t count) {
  const ResponseArguments args(raw, count);
  SetHead(*this, args, HeadOrder::SuccessFirst);
  ListColumns columns;
  if (!args.DataFollow() || !columns.Open(args, {4, 8, 9, 10, 11, 12, 13}, {12, 9, 10, 4, 8}, 8, *this))
    return true;
  AppendRows(*this, u"programs", columns, [&](JSONParser& row, std::size_t i) {
    row.setString(u"program_filename", TextOf(columns.At(12, i)));
    row.setUint64(u"access", Unsigned64(NumberOf(columns.At(9, i))));
    row.setUint64(u"permission", Unsigned64(NumberOf(columns.At(10, i))));
    row.setString(u"link_ward", NumberOf(columns.At(4, i)) != 0 ? u"on" : u"off");
    row.setInt64(u"program_id", NumberOf(columns.At(8, i)));
  });
  return true;
}

}  // namespace Tavin
