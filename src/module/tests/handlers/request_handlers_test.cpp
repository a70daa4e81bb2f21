// The requests that change settings and rule lists, and the rule lists' Refresh requests:
// the facade call each makes (method and arguments, in order), or none when the request is
// refused, and the status and text of each outcome.
#include "module/tests/handlers/handler_fixture.h"

#include <gtest/gtest.h>

namespace module_test {
namespace {

using Tavin::MODULE_STATUS_DATA_ERROR;
using Tavin::MODULE_STATUS_INVALID_PARAMETER;
using Tavin::MODULE_STATUS_UNSUCCESSFUL;

// Gives these cases their own suite name; Handle, FacadeCalls, ModuleErrorsSince, Published,
// facade_ and log_ all come from HandlerTest.
class RequestHandlers : public HandlerTest {};

// The logged text expected in the cases that use this constant; the UpdateTrafficController and
// SetState refusals spell out their own expected text instead.
constexpr char kInvalid[] = "Invalid parameter received in user data.";

TEST_F(RequestHandlers, EachRequestCallsItsFacadeMethodOrNothing) {
  // Bodies without braces, so a case can wrap one in "{...}" and then add or leave out a key to
  // make the payload pass or be refused. Here the seven flags, followed by the case's
  // dont_log_events_on_ports, give the eight booleans of SetEventLog in order: true, true, false,
  // true, false, true, false, true, recorded as b:-1 b:-1 b:0 b:-1 b:0 b:-1 b:0 b:-1.
  const std::string history =
      R"("log_events":true,"what_events_to_log":{"blocked_programs":true,"icmp_pings":false,"banned_ips":true,)"
      R"("system_service_ports":false,"intrusion_detection":true,"unknown_events":false})";
  // Both service cases use this body, but only the local ports (80 and 53) reach the facade:
  // AddSystemService gets empty strings for the two remote ports, and EditSystemService records
  // them as e, so the 9s here are never passed.
  const std::string service =
      R"("name":"Web","enabled":true,"category":"Net","portinfo":{"tcp_local":"80","udp_local":"53",)"
      R"("tcp_remote":"9","udp_remote":"9"},"description":"notes","openportsto":1,"forwardactivity":false)";
  const std::string address =
      R"("notes":"lan","IPType":0,"IsIpV4":true,"StartAddress":"10.0.0.1","EndAddress":"10.0.0.9",)"
      R"("network_type":1,"ExpiresIn":30)";
  // One row per request: the name, a UTF-8 payload that is converted to UTF-16 before handling,
  // and the expected status, where 0 means success. Booleans are recorded as b:-1 for true and b:0
  // for false, as the UpdateSmartAdvice row shows.
  const struct {
    const char16_t* name;
    std::string payload;
    DWORD status;
    const char* call;    // the facade's call; null: none
    const char* logged;  // the handler's level-4 line; null: none
  } cases[] = {
      // Settings.
      {u"Core.Firewall.UpdateTrafficController", R"({"traffic_controller":"stealth"})", 0, "SetSecurityLevel i:3",
       nullptr},
      {u"Core.Firewall.UpdateTrafficController", R"({})", MODULE_STATUS_INVALID_PARAMETER, nullptr,
       "Invalida parameter received in user data."},
      {u"Core.Firewall.UpdateTrafficController", "stealth", MODULE_STATUS_DATA_ERROR, nullptr,
       "Failed to parse user data"},
      {u"Core.Firewall.UpdateSmartAdvice",
       R"({"enable_smart_advice":true,"automatic_smart_advice":false,"enable_protection_at_startup":true,)"
       R"("allow_icmp_ping":false,"enable_udp_tracking":true})",
       0, "SetSmartRecomendations b:-1 b:0 b:-1 b:0 b:-1", nullptr},
      {u"Core.Firewall.UpdateSmartAdvice",
       R"({"enable_smart_advice":1,"automatic_smart_advice":false,"enable_protection_at_startup":true,)"
       R"("allow_icmp_ping":false,"enable_udp_tracking":true})",
       MODULE_STATUS_INVALID_PARAMETER, nullptr, kInvalid},
      {u"Core.Firewall.SetHistory",
       "{" + history + R"(,"dont_log_events_on_ports":true,"what_ports_not_to_log":"80,443"})", 0,
       "SetEventLog b:-1 b:-1 b:0 b:-1 b:0 b:-1 b:0 b:-1 s:80,443", nullptr},
      {u"Core.Firewall.SetHistory", "{" + history + R"(,"what_ports_not_to_log":"80"})",
       MODULE_STATUS_INVALID_PARAMETER, nullptr, kInvalid},
      {u"Core.Firewall.SetIntrusionDetection",
       R"({"enable_intrusion_detection":true,"intrusion_detection_level":"medium"})", 0, "SetHips b:-1 i:1", nullptr},
      {u"Core.Firewall.SetState", R"({"state":"OFF","reenable":15})", 0, "as_SetState b:0 i:15", nullptr},
      {u"Core.Firewall.SetState", R"({"state":"On","reenable":0})", 0, "as_SetState b:-1 i:0", nullptr},
      {u"Core.Firewall.SetState", R"({"state":"of","reenable":15})", MODULE_STATUS_INVALID_PARAMETER, nullptr,
       "Invalida parameter received in user data."},
      {u"Core.Firewall.SetState", R"({"state":"off"})", MODULE_STATUS_INVALID_PARAMETER, nullptr,
       "Invalida parameter received in user data."},
      // Programs.
      {u"Core.Firewall.AddProgramInternetConnection",
       R"({"program_filename":"C:\\a.exe","permission":1,"access":2,"link_ward":"on"})", 0,
       "as_AddProgram s:C:\\a.exe i:1 i:2 i:1", nullptr},
      {u"Core.Firewall.EditProgramInternetConnection",
       R"({"program_id":4,"permission":0,"access":1,"link_ward":"OFF"})", 0, "EditProgram i:4 i:0 i:1 i:0", nullptr},
      {u"Core.Firewall.DeleteProgramInternetConnection", R"({"program_ids":"3,5,3"})", 0,
       "RemovePrograms a:[3,5,3]", nullptr},
      {u"Core.Firewall.DeleteProgramInternetConnection", R"({"program_ids":"3,x"})", MODULE_STATUS_INVALID_PARAMETER,
       nullptr, kInvalid},
      {u"Core.Firewall.RefreshProgramInternetConnection", "", 0, "as_GetProgramPermissions", nullptr},
      // System services and ports: a new one gets no remote ports, an update leaves them.
      {u"Core.Firewall.AddPortsAndSystemServices", "{" + service + "}", 0,
       "AddSystemService s:Web b:-1 s:Net s:80 s:53 s: s: s:notes i:1 b:0", nullptr},
      {u"Core.Firewall.UpdatePortsAndSystemServices", R"({"portsysid":7,)" + service + "}", 0,
       "EditSystemService i:7 s:Web b:-1 s:Net s:80 s:53 e e s:notes i:1 b:0", nullptr},
      {u"Core.Firewall.UpdatePortsAndSystemServices", R"({"portsysid":7})", MODULE_STATUS_INVALID_PARAMETER, nullptr,
       kInvalid},
      {u"Core.Firewall.DeletePortsAndSystemServices", R"({"portsysid":"2"})", 0, "RemoveSystemServices a:[2]",
       nullptr},
      {u"Core.Firewall.RefreshPortsAndSystemServices", "", 0, "as_GetSystemServices", nullptr},
      // Reputation entries: "enable_link_ward" goes as a number.
      {u"Core.Firewall.SetLinkward", R"({"enable_link_ward":true})", 0, "EnableIPReputation i:1", nullptr},
      {u"Core.Firewall.SetLinkward", R"({"enable_link_ward":false})", 0, "EnableIPReputation i:0", nullptr},
      {u"Core.Firewall.EditLinkward", R"({"SSID":3,"action":1})", 0, "EditIPReputation i:3 b:-1", nullptr},
      {u"Core.Firewall.DeleteLinkward", R"({"SSIDs":"1,2a"})", MODULE_STATUS_INVALID_PARAMETER, nullptr, kInvalid},
      {u"Core.Firewall.DeleteLinkward", R"({"SSIDs":"1,2"})", 0, "RemoveIPReputation a:[1,2]", nullptr},
      {u"Core.Firewall.RefreshLinkward", "", 0, "as_GetIPReputation", nullptr},
      // Network addresses: "IsIpV4" is required, not passed.
      {u"Core.Firewall.AddNetworkConnection", "{" + address + "}", 0,
       "AddIPAddress s:lan i:0 s:10.0.0.1 s:10.0.0.9 i:1 i:30", nullptr},
      {u"Core.Firewall.AddNetworkConnection",
       R"({"notes":"lan","IPType":0,"StartAddress":"10.0.0.1","EndAddress":"10.0.0.9","network_type":1,)"
       R"("ExpiresIn":30})",
       MODULE_STATUS_INVALID_PARAMETER, nullptr, kInvalid},
      {u"Core.Firewall.EditNetworkConnection", R"({"uniqueID":5,)" + address + "}", 0,
       "EditIPAddress i:5 s:lan i:0 s:10.0.0.1 s:10.0.0.9 i:1 i:30", nullptr},
      {u"Core.Firewall.DeleteNetworkConnection", R"({"uniqueIDs":"5"})", 0, "RemoveIPAddresses a:[5]", nullptr},
      {u"Core.Firewall.RefreshNetworkConnection", "", 0, "as_GetIPAddresses", nullptr},
  };
  // Every row starts with an empty call record and a fresh log mark, so a call or error line left
  // by an earlier row can neither satisfy nor fail a later one.
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.name) + " " + c.payload);
    facade_->calls.clear();
    const std::size_t mark = log_.Lines().size();
    // A refused request returns its status without a facade call. INVALID_PARAMETER covers a
    // missing or wrongly typed key (enable_smart_advice given as 1) and an unknown state ("of").
    // DATA_ERROR is for text that is not JSON at all.
    EXPECT_EQ(Handle(c.name, plat::Utf8ToUtf16(c.payload)), c.status);
    // At most one call per request, so a handler that made two facade calls fails here, as does a
    // refused request that still reached the facade.
    EXPECT_EQ(FacadeCalls(), c.call != nullptr ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    EXPECT_EQ(ModuleErrorsSince(mark), c.logged != nullptr ? std::vector<std::string>{c.logged}
                                                           : std::vector<std::string>{});
  }
  // Checked once across every row, the Refresh requests included.
  EXPECT_TRUE(Published().empty()) << "no request of these publishes anything";
}

// A facade call that fails gives the adapter's status, logged with the handler's text.
TEST_F(RequestHandlers, AFailedFacadeCallIsLoggedAndReturned) {
  // From here on the double returns this code to every handler, so each request below is accepted,
  // makes its one facade call and then takes the failure path.
  facade_->result = HVERROR_FAILED;
  // Every payload here is one the handler accepts, including reenable -1 and "lockdown", so only
  // the facade's failure decides the outcome.
  const struct {
    const char16_t* name;
    const char16_t* payload;
    const char* logged;
  } cases[] = {
      {u"Core.Firewall.UpdateTrafficController", uR"({"traffic_controller":"lockdown"})",
       "SetFirewallSecurityLevelSettings failed: 2147483650"},
      {u"Core.Firewall.SetState", uR"({"state":"on","reenable":-1})", "SetState failed: 2147483650"},
      {u"Core.Firewall.SetLinkward", uR"({"enable_link_ward":true})", "SetLinkward failed: 2147483650"},
      {u"Core.Firewall.DeleteNetworkConnection", uR"({"uniqueIDs":"1"})",
       "DeleteFirewallNetworkConnection failed: 2147483650"},
      {u"Core.Firewall.RefreshLinkward", u"", "PublishFirewallLinkwardSettings failed: 2147483650"},
      {u"Core.Firewall.RestoreDefaults", u"", "RestoreFirewallDefaultSettings failed: 2147483650"},
  };
  // The call record is not cleared between rows, so the count of six after the loop shows that
  // each of the six requests made exactly one facade call.
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
    const std::size_t mark = log_.Lines().size();
    // Whatever code the facade returns, the handler answers MODULE_STATUS_UNSUCCESSFUL. The
    // facade's code shows up only in the logged line, after the handler's own label.
    EXPECT_EQ(Handle(c.name, c.payload), MODULE_STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ModuleErrorsSince(mark), std::vector<std::string>{c.logged});
  }
  EXPECT_EQ(facade_->calls.size(), 6u);
}

}  // namespace
}  // namespace module_test
