/*
 * Runs the module's life cycle and its single worker thread. initialize builds the dispatch table,
 * starts the worker, subscribes every table name with callback_enqueue_message and creates the
 * firewall settings object, while start resolves the settings client, subscribes to the
 * ignore-firewall property and reads it once. Delivery threads only push onto m_queue, and the
 * worker pops one message at a time and runs its handler outside the lock. m_queueMutex guards
 * m_queue, m_accepting and m_stop: m_workAvailable wakes the worker and m_queueDrained wakes the
 * destructor.
 */
#include "module/worker/ptx_module_impl.h"

#include "messagebus/client/module_status.h"
#include "shared/logging/logging.h"

#include <objbase.h>

#include <exception>
#include <stdexcept>
#include <system_error>

namespace Tavin {
namespace {

constexpr const char16_t* kModuleImplFile = kPtxModuleImplSource;
constexpr char16_t kIgnoreFirewallProperty[] = u"Core.Protection.IgnoreFirewall";

}  // namespace

// Starts with 8 buckets, and a max load factor of 1 rehashes as soon as entries outnumber buckets,
// so the 9th of the 35 names grows the table.
PtxModuleImpl::PtxModuleImpl(std::shared_ptr<Fennrock::IOCContainer> container)
    : BaseModule(std::move(container)), m_handlers(8) {
  m_handlers.max_load_factor(1.0f);
}

PtxModuleImpl::~PtxModuleImpl() {
  {
    std::unique_lock lock(m_queueMutex);
    m_accepting = false;
    // The worker may have ended early only if it was never started.
    if (m_worker.joinable()) m_queueDrained.wait(lock, [this] { return m_queue.empty(); });
    // Set only once the queue is empty, so the worker cannot return with messages still queued.
    // The drain wait may end while the last message's handler still runs, and the join below waits
    // for it.
    m_stop = true;
  }
  // Called after the lock is dropped; the worker's predicate sees m_stop because it was set under
  // the lock.
  m_workAvailable.notify_all();
  if (m_worker.joinable()) {
    if (m_worker.get_id() == std::this_thread::get_id())
      m_worker.detach();  // a join from the worker itself would deadlock
    else
      m_worker.join();
  }
  // Deliveries must not reach the queue once it is gone: a bus that outlives the module
  // (another holder of its client) lets go of the module's callables here.
  if (m_subscribed) uninitialize();
}

DWORD PtxModuleImpl::initialize() {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::initialize";
  CoFreeUnusedLibrariesEx(0, 0);
  ETW_LOG(3, kModuleImplFile, kFunction, u"PTXModule CoFreeUnusedLibraries");
  buildHandlerTable();
  // Assigning to a joinable std::thread calls std::terminate, so a repeated initialize keeps the
  // running worker.
  if (!m_worker.joinable()) m_worker = std::thread([this] { process_message_queue(); });
  for (const auto& [name, handler] : m_handlers) {
    const DWORD status =
        subscribeSimple(name, [this](std::shared_ptr<Message> message) { return callback_enqueue_message(message); });
    // Set on the first success so the destructor unsubscribes; the first failure returns at once
    // and leaves the names already subscribed in place.
    if (status == MODULE_STATUS_SUCCESS) m_subscribed = true;
    if (status != MODULE_STATUS_SUCCESS) {
      ETW_LOG(4, kModuleImplFile, kFunction, u"Subscription to '%s' failed. Status: 0x%08X", name.c_str(), status);
      return status;
    }
    ETW_LOG(1, kModuleImplFile, kFunction, u"Subscribed to '%s' successfully", name.c_str());
  }
  // Reached only when every name subscribed; any HRESULT other than S_OK, S_FALSE included, counts
  // as failure.
  return CreateFirewallInstance() == S_OK ? MODULE_STATUS_SUCCESS : MODULE_STATUS_UNSUCCESSFUL;
}

HRESULT PtxModuleImpl::CreateFirewallInstance() {
  // Drops any instance from an earlier call before CoCreateInstance writes the raw pointer through
  // its address.
  m_HvFwSettings.Release();
  const HRESULT hr = CoCreateInstance(CLSID_FirewallSettings, nullptr, CLSCTX_ALL, IID_IHvFWSettings,
                                      reinterpret_cast<void**>(&m_HvFwSettings));
  if (FAILED(hr))
    ETW_LOG(4, kModuleImplFile, u"Tavin::PtxModuleImpl::CreateFirewallInstance",
            u"HvPersonalFirewallSetting create failed: hr 0x%x", hr);
  return hr;
}

DWORD PtxModuleImpl::start() {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::start";
  std::shared_ptr<SettingsManagerClient> client;
  try {
    client = container()->resolve<SettingsManagerClient>();
  } catch (...) {
    client.reset();
  }
  // Stored even when null, so the worker reads null rather than an older client, and stored before
  // subscribing so a change notice already finds it.
  m_settingsManager.store(client);
  if (!client) {
    ETW_LOG(4, kModuleImplFile, kFunction, u"Error getting the settings Mgr");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  const bool subscribed = client->subscribePropertySet(
      [this](const std::u16string& name) { onPropertyIgnoreFirewallAlert(name); }, kIgnoreFirewallProperty);
  if (!subscribed) {
    ETW_LOG(4, kModuleImplFile, kFunction, u"Error susbscribing for setting.");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  if (onPropertyIgnoreFirewallAlert(kIgnoreFirewallProperty) != MODULE_STATUS_SUCCESS)
    ETW_LOG(1, kModuleImplFile, kFunction, u"It was not possible to get initial Ignore Firewall Alert value");
  return MODULE_STATUS_SUCCESS;
}

DWORD PtxModuleImpl::uninitialize() {
  m_subscribed = false;
  DWORD result = MODULE_STATUS_SUCCESS;
  // Every name is tried even after a failure; the returned status is that of the last failing name
  // in the map's iteration order.
  for (const auto& [name, handler] : m_handlers) {
    const DWORD status = unsubscribe(name);
    if (status != MODULE_STATUS_SUCCESS) {
      ETW_LOG(4, kModuleImplFile, u"Tavin::PtxModuleImpl::uninitialize", u"Failed unsubscribe(%s): %ul", name.c_str(),
              status);
      result = status;
    }
  }
  return result;
}

DWORD PtxModuleImpl::callback_enqueue_message(const std::shared_ptr<Message>& message) {
  ETW_LOG(1, kModuleImplFile, u"Tavin::PtxModuleImpl::callback_enqueue_message", u"Processing: %s",
          message ? message->name().c_str() : u"");
  bool queued = false;
  {
    std::lock_guard guard(m_queueMutex);
    // Once the destructor clears m_accepting the message is dropped, yet the bus still gets
    // success; a null message is queued like any other.
    if (m_accepting) {
      m_queue.push_back(message);
      queued = true;
    }
  }
  if (queued) m_workAvailable.notify_one();
  return MODULE_STATUS_SUCCESS;
}

void PtxModuleImpl::process_message_queue() {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::process_message_queue";
  for (;;) {
    std::shared_ptr<Message> message;
    bool drained = false;
    {
      std::unique_lock lock(m_queueMutex);
      // m_stop is checked before the queue, so a stop ends the worker even if messages remain.
      m_workAvailable.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
      message = std::move(m_queue.front());
      m_queue.pop_front();
      drained = m_queue.empty();
    }
    if (drained) m_queueDrained.notify_all();
    if (!message) {
      ETW_LOG(2, kModuleImplFile, kFunction, u"Received an empty message on the work queue.");
      continue;
    }
    ETW_LOG(1, kModuleImplFile, kFunction, u"PTX Module worker is processing %s with payload %s",
            message->name().c_str(), message->payload().c_str());
    try {
      // A copy of the row is taken before the call; an unknown name makes at throw out_of_range.
      const Handler handler = m_handlers.at(message->name());
      const DWORD result = handler(message);
      if (result != MODULE_STATUS_SUCCESS)
        ETW_LOG(4, kModuleImplFile, kFunction, u"Encountered error %ul processing message %s", result,
                message->name().c_str());
    } catch (const std::out_of_range&) {
      // This catch also takes an out_of_range thrown from inside a handler, logged with the same
      // text.
      ETW_LOG(4, kModuleImplFile, kFunction,
              u"PTX Module tried to use a worker method that is not registerd. This should never happen.");
    } catch (const std::exception& error) {
      // Any other failure of a handler drops its message; the worker goes on.
      ETW_LOG(4, kModuleImplFile, kFunction, u"Handler of %s failed: %hs", message->name().c_str(), error.what());
    } catch (...) {
      ETW_LOG(4, kModuleImplFile, kFunction, u"Handler of %s failed with an unknown exception",
              message->name().c_str());
    }
  }
}

}  // namespace Tavin
