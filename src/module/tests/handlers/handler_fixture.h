// A module on a bus double, with the settings facade and the automation API's
// configuration root stood in for by recording doubles and a settings manager reached
// through a bus double of its own. Handlers are called straight from the test, so their
// status and what they did are there when the call returns.
#pragma once

#include "messagebus/client/message_header.h"
#include "module/tests/facade_double.h"
#include "module/tests/module_fixture.h"
#include "module/worker/ptx_module_impl.h"
#include "shared/base/init_com.h"
#include "shared/tests/class_double.h"
#include "shared/tests/logging/log_capture.h"
#include "shared/tests/util/api_config_double.h"

#include <ptxtest/machine_test.h>
#include <win32/text/format.h>
#include <win32/text/utf.h>

#include <string>
#include <vector>

namespace module_test {

// The configuration root: the firewall's state (category 114, property 0), the HIPS state
// (category 103, property 9) and the switch, recorded.
class SwitchRecorder : public api_double::RootDouble {
 public:
  STDMETHODIMP Enable(LONG* result) override { return Switch(true, result); }
  STDMETHODIMP Disable(LONG* result) override { return Switch(false, result); }
  HRESULT Switch(bool on, LONG* result) {
    switches.push_back(on);
    *result = HVERROR_SUCCESS;
    return S_OK;
  }
  std::vector<bool> switches;
};

// A VARIANT as a short text: "b:-1", "i:5", "s:text", "e" (empty), "a:[3,5]" (ids).
inline std::string Shown(const VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
      return "e";
    case VT_BOOL:
      return "b:" + std::to_string(value.boolVal);
    case VT_I4:
      return "i:" + std::to_string(value.lVal);
    case VT_BSTR:
      return "s:" + plat::Utf16ToUtf8(value.bstrVal != nullptr ? value.bstrVal : u"");
    case VT_ARRAY | VT_VARIANT: {
      std::string ids = "a:[";
      LONG low = 0, high = -1;
      SafeArrayGetLBound(value.parray, 1, &low);
      SafeArrayGetUBound(value.parray, 1, &high);
      for (LONG k = low; k <= high; ++k) {
        ATL::CComVariant id;
        SafeArrayGetElement(value.parray, &k, &id);
        ids += (k > low ? "," : "") + std::to_string(id.lVal);
      }
      return ids + "]";
    }
    default:
      return "vt:" + std::to_string(value.vt);
  }
}

class HandlerTest : public ptxtest::MachineTest {
 protected:
  HandlerTest() {
    for (const LONG id : {HVFWCONFIG_ENABLEFIREWALLSETTINGS, HVFWCONFIG_SECURITY_SETTINGS}) {
      categories_[id] = ptxtest::MakeDouble<api_double::CategoryDouble>();
      root_->categories[id] = {ATL::CComVariant(static_cast<IDispatch*>(categories_[id]))};
    }
    SetFirewallOn(true);
    SetHipsOn(false);
    container_->registerInstance<Tavin::SettingsManagerClient>(Fennrock::kUnnamedRegistration, settingsClient_);
    container_->registerInstance<Tavin::SettingsManager>(Fennrock::kUnnamedRegistration, settingsClient_);
    module_ = std::make_unique<Tavin::PtxModuleImpl>(container_);
    EXPECT_EQ(module_->baseInitialize(u"PtxModule", u"", {},
                                      std::make_shared<Tavin::internal::ModuleManagerShim>(nullptr, nullptr), bus_),
              0u);
    EXPECT_EQ(module_->initialize(), 0u);
  }

  void SetFirewallOn(bool on) { categories_[HVFWCONFIG_ENABLEFIREWALLSETTINGS]->values[0] = ATL::CComVariant(on); }
  void SetHipsOn(bool on) { categories_[HVFWCONFIG_SECURITY_SETTINGS]->values[9] = ATL::CComVariant(on); }

  // The row's handler run on the test's thread with a message from "Test"; `flags` goes
  // into its header (MessageHeader::kRequestFlag: a request that wants a reply).
  DWORD Handle(const std::u16string& name, const std::u16string& payload = u"{}", DWORD flags = 0) {
    std::shared_ptr<Tavin::Message> message = Tavin::createMessage(name, u"Test", payload);
    message->header()->setFlags(flags);
    return module_->handlers().at(name)(message);
  }

  // What the module published, as (name, payload); and the facade's calls as method and
  // arguments.
  std::vector<std::pair<std::u16string, std::u16string>> Published() {
    std::lock_guard guard(bus_->lock_);
    std::vector<std::pair<std::u16string, std::u16string>> messages;
    for (const auto& message : bus_->published) messages.emplace_back(message->name(), message->payload());
    return messages;
  }
  std::vector<std::string> FacadeCalls() const {
    std::vector<std::string> calls;
    for (const auto& call : facade_->calls) {
      std::string text = call.method;
      for (const auto& argument : call.copies) text += " " + Shown(argument);
      calls.push_back(text);
    }
    return calls;
  }
  // The level-4 lines of a handler, after its first `from`.
  std::vector<std::string> Errors(const std::u16string& function, std::size_t from = 0) const {
    std::vector<std::string> lines;
    for (const auto& line : log_.LinesOf(function))
      if (line.level == 4) lines.push_back(line.message);
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                    lines.end());
  }
  // The module's own level-4 lines among the log's lines after the first `mark`.
  std::vector<std::string> ModuleErrorsSince(std::size_t mark) const {
    const auto lines = log_.Lines();
    std::vector<std::string> errors;
    for (std::size_t k = mark; k < lines.size(); ++k)
      if (lines[k].level == 4 && lines[k].function.rfind(u"Tavin::PtxModuleImpl::", 0) == 0)
        errors.push_back(lines[k].message);
    return errors;
  }
  static std::u16string Handler(const char16_t* name) { return std::u16string(u"Tavin::PtxModuleImpl::") + name; }

  CInitCom com_;
  ptxtest::LogCapture log_;
  ATL::CComPtr<ATL::CComObject<FacadeDouble>> facade_ = ptxtest::MakeDouble<FacadeDouble>();
  ptxtest::ScopedClassDouble facadeClass_{CLSID_FirewallSettings, static_cast<IHvFWSettings*>(facade_)};
  ATL::CComPtr<ATL::CComObject<SwitchRecorder>> root_ = ptxtest::MakeDouble<SwitchRecorder>();
  std::map<LONG, ATL::CComPtr<ATL::CComObject<api_double::CategoryDouble>>> categories_;
  ptxtest::ScopedClassDouble rootClass_{CLSID_HvPersonalFirewallConfig, static_cast<IHvFW*>(root_)};
  std::shared_ptr<BusDouble> bus_ = std::make_shared<BusDouble>();
  std::shared_ptr<BusDouble> settingsBus_ = std::make_shared<BusDouble>();
  std::shared_ptr<Tavin::SettingsManagerClient> settingsClient_ =
      std::make_shared<Tavin::SettingsManagerClient>(settingsBus_);
  std::shared_ptr<Fennrock::IOCContainer> container_ = std::make_shared<Fennrock::IOCContainer>();
  std::unique_ptr<Tavin::PtxModuleImpl> module_;
};

}  // namespace module_test
