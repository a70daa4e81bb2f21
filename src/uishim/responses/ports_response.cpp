#include "uishim/responses/list_responses.h"
#include "uishim/responses/response_arguments.h"

namespace Tavin {

using namespace responses;

CRefreshPortAndSysServResponse::CRefreshPortAndSysServResponse()
    : Response(u"Core.Firewall.PortsAndSystemServices") {}

// Elements: 3 row id, 4 forwarding, 5 network type, 6 description, 7 and 8 the remote
// ports (not published), 9 local UDP, 10 local TCP, 11 category, 12 enabled, 13 name;
// rows counted by element 3.
bool CRefreshPortAndSysServResponse::SetFromArguments(const VARIANT* raw, std::size_t count) {
  const ResponseArguments args(raw, count);
  SetHead(*this, args, HeadOrder::SuccessFirst);
  ListColumns columns;
  if (!args.DataFollow() ||
      !columns.Open(args, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {13, 11, 6, 10, 9, 12, 4, 3, 5}, 3, *this))
    return true;
  AppendRows(*this, u"ports", columns, [&](JSONParser& row, std::size_t i) {
    row.setString(u"name", TextOf(columns.At(13, i)));
    row.setString(u"category", TextOf(columns.At(11, i)));
    row.setString(u"description", TextOf(columns.At(6, i)));
    JSONParser ports;
    ports.setString(u"tcp_local", TextOf(columns.At(10, i)));
    ports.setString(u"udp_local", TextOf(columns.At(9, i)));
    row.appendJSON(u"portinfo", ports.serialize());
    row.setBool(u"enabled", FlagOf(columns.At(12, i)));
    row.setBool(u"forwardactivity", FlagOf(columns.At(4, i)));
    row.setInt64(u"portsysid", NumberOf(columns.At(3, i)));
    row.setInt64(u"openportsto", NumberOf(columns.At(5, i)));
  });
  return true;
}

}  // namespace Tavin
