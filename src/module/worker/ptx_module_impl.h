// Tavin::PtxModuleImpl: the one module object of PtxModule. It subscribes the 35 names of
// its dispatch table; the bus's delivery threads (and the host's, for a direct message)
// only queue what they deliver, and one worker thread runs the matching handler, one
// message at a time in arrival order, never under the queue's lock. Destruction stops
// accepting, lets the worker finish what is queued, then ends it.
#pragma once

#include "idl/ptx_shim.h"
#include "module/framework/base_module.h"
#include "module/responses/response_handler.h"
#include "module/settings/settings_manager_client.h"

#include <atlbase.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace Tavin {

// The source name of the module's log lines.
inline constexpr char16_t kPtxModuleImplSource[] = u"PtxModuleImpl";

class PtxModuleImpl : public BaseModule, public ResponseHandler {
 public:
  using Handler = std::function<DWORD(const std::shared_ptr<Message>&)>;

  explicit PtxModuleImpl(std::shared_ptr<Fennrock::IOCContainer> container);
  ~PtxModuleImpl() override;
  PtxModuleImpl(const PtxModuleImpl&) = delete;
  PtxModuleImpl& operator=(const PtxModuleImpl&) = delete;

  DWORD initialize() override;
  DWORD start() override;
  DWORD uninitialize() override;

  // The callable given to the bus for every subscription: queues the message (or drops
  // it once destruction began) and answers 0.
  DWORD callback_enqueue_message(const std::shared_ptr<Message>& message);

  // The handler of the suite's ignore-firewall property (also run from start and from the
  // settings manager's change notices).
  DWORD onPropertyIgnoreFirewallAlert(const std::u16string& propertyName);

  // Publishes "Core.Firewall.State" for the firewall's state `on`: the reply to `request`
  // when one is given (a plain message unless it asked for a reply), else a new message.
  // The publish status.
  DWORD stateChangeNotify(bool on, bool error, const std::shared_ptr<Message>& request);

  void postResponse(Response& response) override;
  void saveResponse(Response& response, bool isVolatile) override;

  // Whether the interface said it was opened (nothing in the module reads it).
  bool uiOpened() const { return m_uiOpened.load(); }

  // The last value of the ignore-firewall property. Written and read on the worker, on
  // the host's thread and on the settings client's notice thread: atomic.
  bool offByUser() const { return m_offByUser.load(); }
  void setOffByUser(bool value) { m_offByUser.store(value); }

  // Whether delivered messages are still queued (false once destruction began).
  bool accepting() {
    std::lock_guard guard(m_queueMutex);
    return m_accepting;
  }

  // The dispatch table, filled by initialize. Tests may replace rows after initialize
  // and before the messages they send: the worker reads a row only for a queued message.
  std::unordered_map<std::u16string, Handler>& handlers() { return m_handlers; }

 private:
  void buildHandlerTable();
  void process_message_queue();
  HRESULT CreateFirewallInstance();

  // The rows' handlers, each on the worker thread; a status that is only logged.
  DWORD change_state(const std::shared_ptr<Message>& message);
  DWORD SetState(const std::shared_ptr<Message>& message);
  DWORD refresh_state(const std::shared_ptr<Message>& message);
  DWORD hips_state(const std::shared_ptr<Message>& message);
  DWORD SetSecurityLevelSetting(const std::shared_ptr<Message>& message);
  DWORD RefreshSecurityLevel(const std::shared_ptr<Message>& message);
  DWORD SetSmartAdviceSetting(const std::shared_ptr<Message>& message);
  DWORD RefreshSmartAdviceSetting(const std::shared_ptr<Message>& message);
  DWORD SetHistorySetting(const std::shared_ptr<Message>& message);
  DWORD RefreshHistorySetting(const std::shared_ptr<Message>& message);
  DWORD SetIntrusionDetection(const std::shared_ptr<Message>& message);
  DWORD RefreshIntrusionDetection(const std::shared_ptr<Message>& message);
  DWORD AddProgInternetConn(const std::shared_ptr<Message>& message);
  DWORD EditProgInternetConn(const std::shared_ptr<Message>& message);
  DWORD DeleteProgInternetConn(const std::shared_ptr<Message>& message);
  DWORD RefreshProgInternetConn(const std::shared_ptr<Message>& message);
  DWORD AddPortsAndSystemServices(const std::shared_ptr<Message>& message);
  DWORD UpdatePortsAndSystemServices(const std::shared_ptr<Message>& message);
  DWORD DeletePortsAndSystemServices(const std::shared_ptr<Message>& message);
  DWORD RefreshPortsAndSystemServices(const std::shared_ptr<Message>& message);
  DWORD SetLinkward(const std::shared_ptr<Message>& message);
  DWORD EditLinkward(const std::shared_ptr<Message>& message);
  DWORD DeleteLinkward(const std::shared_ptr<Message>& message);
  DWORD RefreshLinkward(const std::shared_ptr<Message>& message);
  DWORD AddNetworkConnection(const std::shared_ptr<Message>& message);
  DWORD EditNetworkConnection(const std::shared_ptr<Message>& message);
  DWORD DeleteNetworkConnection(const std::shared_ptr<Message>& message);
  DWORD RefreshNetworkConnection(const std::shared_ptr<Message>& message);
  DWORD RestoreDefaults(const std::shared_ptr<Message>& message);
  DWORD RefreshDefaultsSettings(const std::shared_ptr<Message>& message);
  DWORD UnloadFWModule(const std::shared_ptr<Message>& message);
  DWORD SetFWUIOpened(const std::shared_ptr<Message>& message);

  ATL::CComPtr<IHvFWSettings> m_HvFwSettings;
  std::atomic<bool> m_offByUser{false};
  // Set by start on the host's thread, read by the ignore-firewall handler on the worker.
  std::atomic<std::shared_ptr<SettingsManagerClient>> m_settingsManager;
  std::thread m_worker;
  std::deque<std::shared_ptr<Message>> m_queue;
  std::mutex m_queueMutex;
  std::condition_variable m_workAvailable;
  std::condition_variable m_queueDrained;
  bool m_stop = false;
  bool m_accepting = true;
  std::unordered_map<std::u16string, Handler> m_handlers;
  std::atomic<bool> m_uiOpened{false};
  bool m_subscribed = false;  // names subscribed since the last uninitialize
};

}  // namespace Tavin
