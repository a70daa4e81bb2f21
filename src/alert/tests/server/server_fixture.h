// The alert server as the engine's event handler reaches it: served in the test's process
// (found through the session moniker), on the in-process bus with the alert manager
// stand-in and its scripted user, the localisation library installed, a configuration
// root double in place of the automation API (security level, alert settings, OEM
// settings) and the fake clock.
#pragma once

#include "alert/tests/alerts/alert_program_fixture.h"
#include "alert/tests/server/qarn_alter_server.h"
#include "idl/ptx_api.h"
#include "messagebus/client/message_bus.h"
#include "messagebus/client/module_status.h"
#include "shared/tests/class_double.h"
#include "shared/tests/util/api_config_double.h"
#include "shared/util/service_ut_helper.h"

#include <ptxjson/rapidjson.h>

#include <rapidjson/document.h>
#include <win32/kernel/unique_handle.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace servertest {

using api_double::CategoryDouble;
using api_double::RootDouble;

// A text of ASCII characters as narrow text (the record's JSON is compared narrow).
inline std::string AsciiText(const std::u16string& text) {
  std::string narrow;
  for (const char16_t c : text) narrow += static_cast<char>(c);
  return narrow;
}

// What the alert manager stand-in was asked to show: the message context of one alert.
struct ShownAlert {
  std::string instance;
  rapidjson::Document context;  // the whole message context
  const rapidjson::Value& Definition() const { return context["context"]; }
  std::string Text(const char* member) const {
    const auto& definition = Definition();
    return definition.HasMember(member) && definition[member].IsString() ? definition[member].GetString() : "";
  }
  bool Has(const char* member) const { return Definition().HasMember(member); }
  // The buttons' ids, in order.
  std::vector<std::string> ButtonIds() const {
    std::vector<std::string> ids;
    for (const auto& action : Definition()["actions"].GetArray()) ids.push_back(action["id"].GetString());
    return ids;
  }
  std::string DefaultButton() const {
    for (const auto& action : Definition()["actions"].GetArray())
      if (action["default"].GetBool()) return action["id"].GetString();
    return {};
  }
  std::string ButtonMessage(std::size_t index) const {
    return Definition()["actions"][static_cast<rapidjson::SizeType>(index)]["defaultmessage"]["messagename"].GetString();
  }
  std::string ButtonPayload(std::size_t index) const {
    return Definition()["actions"][static_cast<rapidjson::SizeType>(index)]["defaultmessage"]["payload"].GetString();
  }
  std::string TimeoutMessage() const { return Definition()["timeoutactions"][0]["messagename"].GetString(); }
  std::string DismissalMessage() const { return Definition()["dismissalactions"][0]["messagename"].GetString(); }
  // The options' selections, in order.
  std::vector<bool> Options() const {
    std::vector<bool> selected;
    if (!Has("options")) return selected;
    for (const auto& option : Definition()["options"].GetArray()) selected.push_back(option["selected"].GetBool());
    return selected;
  }
  std::string Kind() const { return context["id"].GetString(); }
};

// The automated-test harness while it lives: test mode on (its presence event made and
// its interface handed to the process's hook), the responses it is sent kept as their
// log texts ("id=7, param 1=\"...\"").
class HookHarness final : public IPTXServiceUT {
 public:
  HookHarness()
      : presence_(CreateEventW(nullptr, TRUE, FALSE, u"Global\\{6CB95BC7-5024-4520-BC58-A7836C212D10}")) {
    EXPECT_TRUE(presence_.valid());
    EXPECT_EQ(CPTXServiceUTHelper::SetTestInterface(this), S_OK);
    EXPECT_TRUE(CPTXServiceUTHelper::IsEnabled());
  }
  ~HookHarness() { CPTXServiceUTHelper::SetTestInterface(nullptr); }
  HookHarness(const HookHarness&) = delete;
  HookHarness& operator=(const HookHarness&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (riid != IID_IUnknown && riid != IID_IPTXServiceUT) return *result = nullptr, E_NOINTERFACE;
    *result = static_cast<IPTXServiceUT*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetMode(LONG* mode) override {
    *mode = 0;
    return S_OK;
  }
  STDMETHODIMP GetRequest(VARIANT*) override { return E_PENDING; }
  STDMETHODIMP SetResponse(VARIANT* response) override {
    const std::u16string text = CPTXServiceUTHelper::FormatRequest(response);
    std::lock_guard guard(lock_);
    responses_.push_back(text);
    return S_OK;
  }
  std::vector<std::u16string> Responses() {
    std::lock_guard guard(lock_);
    return responses_;
  }

 private:
  plat::UniqueHandle presence_;
  std::mutex lock_;
  std::vector<std::u16string> responses_;
};

// An alert-manager client that never gets an instance id.
struct NoInstancesClient : JOV::AlertManagerClient {
  using JOV::AlertManagerClient::AlertManagerClient;
  bool requestInstance(std::u16string&) override { return false; }
};

// The test's bus, refusing every subscription: what a server object sees of a bus whose
// connection broke.
class RefusingSubscriptionsBus final : public Tavin::MessageBus {
 public:
  explicit RefusingSubscriptionsBus(std::shared_ptr<Tavin::MessageBus> bus) : bus_(std::move(bus)) {}

  DWORD publish(const std::shared_ptr<Tavin::Message>& message) override { return bus_->publish(message); }
  DWORD publishAlt(const std::shared_ptr<Tavin::Message>& message) override { return bus_->publishAlt(message); }
  DWORD requestAsync(const std::shared_ptr<Tavin::Message>& message, const Tavin::CompletionCallback& callback,
                     const std::uint64_t& timeout) override {
    return bus_->requestAsync(message, callback, timeout);
  }
  DWORD request(const std::shared_ptr<Tavin::Message>& message, std::shared_ptr<Tavin::Reply>& reply,
                const std::uint64_t& timeout) override {
    return bus_->request(message, reply, timeout);
  }
  DWORD requestAsyncAlt(const std::shared_ptr<Tavin::Message>& message, const Tavin::CompletionCallback& callback,
                        const std::uint64_t& timeout) override {
    return bus_->requestAsyncAlt(message, callback, timeout);
  }
  DWORD requestAlt(const std::shared_ptr<Tavin::Message>& message, std::shared_ptr<Tavin::Reply>& reply,
                   const std::uint64_t& timeout) override {
    return bus_->requestAlt(message, reply, timeout);
  }
  DWORD subscribe(const std::u16string&, const std::u16string&, Tavin::Subscriber) override { return kRefused; }
  DWORD subscribeSimple(const std::u16string&, Tavin::Subscriber) override { return kRefused; }
  DWORD subscribeSession(const std::u16string&, const std::u16string&, Tavin::Subscriber) override { return kRefused; }
  DWORD subscribeSessionSimple(const std::u16string&, Tavin::Subscriber) override { return kRefused; }
  DWORD subscribeFilter(const std::u16string&, const std::u16string&, Tavin::Subscriber) override { return kRefused; }
  DWORD subscribeFilterSimple(const std::u16string&, Tavin::Subscriber) override { return kRefused; }
  DWORD subscribeFilterSession(const std::u16string&, const std::u16string&, Tavin::Subscriber) override {
    return kRefused;
  }
  DWORD subscribeFilterSessionSimple(const std::u16string&, Tavin::Subscriber) override { return kRefused; }
  DWORD unsubscribe(const std::u16string& alias) override { return bus_->unsubscribe(alias); }

 private:
  static constexpr DWORD kRefused = Tavin::MODULE_STATUS_UNSUCCESSFUL;
  std::shared_ptr<Tavin::MessageBus> bus_;
};

class AlertServerTest : public alertprogram::AlertProgramTest {
 protected:
  AlertServerTest()
      : root_(ptxtest::MakeDouble<RootDouble>()),
        security_(ptxtest::MakeDouble<CategoryDouble>()),
        alertSettings_(ptxtest::MakeDouble<CategoryDouble>()),
        oem_(ptxtest::MakeDouble<CategoryDouble>()),
        api_(CLSID_HvPersonalFirewallConfig, root_->GetUnknown()),
        server_(QarnAlterServices{&*manager_, bus_, client_}) {
    root_->categories[HVFWCONFIG_SECURITY_SETTINGS].object = static_cast<IDispatch*>(security_.p);
    root_->categories[HVFWCONFIG_ALERT_SETTINGS].object = static_cast<IDispatch*>(alertSettings_.p);
    root_->categories[HVFWCONFIG_OEM_SETTINGS].object = static_cast<IDispatch*>(oem_.p);
    SecurityLevel(2);
  }
  ~AlertServerTest() override { EndManager(); }

  void SecurityLevel(LONG level) { security_->values[HVFW_SECURITY_SETTING_LEVEL] = level; }
  // Server objects made from now on reach the bus through `bus`.
  void ServeThrough(std::shared_ptr<Tavin::MessageBus> bus) {
    CQarnAlter::SetServices(QarnAlterServices{&*manager_, std::move(bus), client_});
  }

  // A new alert server object, as the event handler binds it.
  template <class Interface = IQarnAlter>
  ATL::CComPtr<Interface> Server() {
    ATL::CComPtr<IClassFactory> factory;
    EXPECT_EQ(CoGetObject(u"Session:Console!clsid:C13F71BC-CC67-40A4-BEF2-1CBF44BD2A6D", nullptr, IID_IClassFactory,
                          reinterpret_cast<void**>(&factory)),
              S_OK);
    ATL::CComPtr<Interface> server;
    if (factory != nullptr) {
      EXPECT_EQ(factory->CreateInstance(nullptr, __uuidof(Interface), reinterpret_cast<void**>(&server)), S_OK);
    }
    return server;
  }

  // The alerts the stand-in was asked to show, in order.
  static std::vector<ShownAlert> Shown() {
    std::vector<ShownAlert> shown;
    for (const auto& line : ptxtest::AlertRecords()) {
      if (line.what != "context") continue;
      ShownAlert alert;
      alert.instance = line.instance;
      alert.context.Parse(line.text.c_str());
      if (alert.context.HasParseError() || !alert.context.IsObject() || !alert.context.HasMember("context")) continue;
      shown.push_back(std::move(alert));
    }
    return shown;
  }
  // Whether `count` alerts were shown, the platform clock moving (a presenter waits in
  // steps of it).
  bool ShownCount(std::size_t count) {
    return ClockUntil([&] { return Shown().size() >= count; }).has_value();
  }
  static bool Answered(const std::string& instance, const std::string& answer) {
    for (const auto& line : ptxtest::AlertRecords())
      if (line.what == "answer" && line.instance == instance && line.text == answer) return true;
    return false;
  }
  bool PresenterEnds() {
    return ptxtest::Eventually([&] { return !manager_->IsPresenting(); });
  }

  ATL::CComPtr<ATL::CComObject<RootDouble>> root_;
  ATL::CComPtr<ATL::CComObject<CategoryDouble>> security_;
  ATL::CComPtr<ATL::CComObject<CategoryDouble>> alertSettings_;
  ATL::CComPtr<ATL::CComObject<CategoryDouble>> oem_;
  ptxtest::ScopedClassDouble api_;
  alerttest::ScopedQarnAlterServer server_;
};

}  // namespace servertest
