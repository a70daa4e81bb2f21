/*
 * Builds the Core.Firewall.PortsAndSystemServices response: the head with Successful first, then a
 * "ports" array when element 2 is VARIANT_TRUE.
 */
#include "uishim/responses/list_responses.h"
#include "uishim/responses/response_arguments.h"

namespace Tavin {

using namespace responses;

// The response name passed here is the message name that postResponse publishes.
CRefreshPortAndSysServResponse::CRefreshPortAndSysServResponse()
    : Response(u"Core.Firewall.PortsAndSystemServices") {}

// Elements: 3 row id, 4 forwarding, 5 network type, 6 description, 7 and 8 the remote
// ports (not published), 9 local UDP, 10 local TCP, 11 category, 12 enabled, 13 name;
// rows counted by element 3.
bool CRefreshPortAndSysServResponse::SetFromArguments(const VARIANT* raw, std::size_t count) {
  return FillFromArguments(*this, raw, count, HeadOrder::SuccessFirst, [&](const ResponseArguments& args) {
    // Elements 7 and 8 must be present but are not in the read list, so their row counts are never
    // checked and they are not published.
    AppendList(*this, args, u"ports", {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, {13, 11, 6, 10, 9, 12, 4, 3, 5}, 3,
               [](JSONParser& row, const ListColumns& columns, std::size_t i) {
                 using enum MemberKind;
                 SetRowMembers(row, columns, i, {{u"name", 13, Text}, {u"category", 11, Text},
                                                 {u"description", 6, Text}});
                 // The two local port texts go into a separate object that is serialized and
                 // appended once to the row's "portinfo" array. The row's members therefore run:
                 // name, category, description, portinfo, then the flags and numbers.
                 JSONParser ports;
                 SetRowMembers(ports, columns, i, {{u"tcp_local", 10, Text}, {u"udp_local", 9, Text}});
                 row.appendJSON(u"portinfo", ports.serialize());
                 SetRowMembers(row, columns, i, {{u"enabled", 12, Flag}, {u"forwardactivity", 4, Flag},
                                                 {u"portsysid", 3, Number}, {u"openportsto", 5, Number}});
               });
  });
}

}  // namespace Tavin
