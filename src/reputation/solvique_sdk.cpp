// The client's configuration and the start and stop of the reputation service, with the
// process-wide registration through which the service's log lines reach the client.
#include "reputation/solvique.h"

#include <win32/text/codepage.h>

#include <algorithm>
#include <mutex>

namespace {

// The product as it names itself to the reputation service.
constexpr char kProductName[] = "Halvex PTX Personal Firewall";
constexpr char kProductVersion[] = "18.8.128";
// Used as the device id when SetConfig gave none or an empty one.
constexpr char kUnknownDevice[] = "Unknown";

// The service's log function gets no context: the client that started the service
// registers here. Lock order: a client's main lock, then this lock; the log function
// takes only this one.
class CSolviqueLogOwner {
 public:
  // A function-local static, so it is built on first use and shared by every client in the
  // process.
  static CSolviqueLogOwner& Get() {
    static CSolviqueLogOwner owner;
    return owner;
  }
  // Registers `client`; with null forgets `previous` only when it is still the one.
  void Set(CSolvique* client, CSolvique* previous = nullptr) {
    Fennrock::CSectionLock guard(m_lock.Get());
    // Example: A starts, then B starts and replaces it; A's StopSdk calls Set(nullptr, A), which
    // leaves B registered because B is not A.
    if (client != nullptr || m_client == previous) m_client = client;
  }
  CRITICAL_SECTION& Lock() { return m_lock.Get(); }
  // Reads without locking, so callers hold Lock() for as long as they use the pointer, as SdkLog
  // does.
  CSolvique* Client() const { return m_client; }

 private:
  Fennrock::CCriticalSection m_lock;
  CSolvique* m_client = nullptr;  // guarded by m_lock
};

std::string TextOrEmpty(LPCSTR text) { return text != nullptr ? std::string(text) : std::string(); }

std::u16string Wide(const std::string& text) { return plat::MultiByteToWide(text); }

}  // namespace

// Null texts become empty strings. The service settings are used by the next StartSdk that creates
// a handle, while every later OnHold and CountFault reads m_maxFaults and m_holdTime at once.
void CSolvique::SetConfig(LPCSTR deviceId, LPCSTR lookupHost, LPCSTR serial, LPCSTR clientCertificate,
                          LPCSTR clientPrivateKey, LPCSTR caCertificate, DWORD timeoutSeconds, DWORD maxFaults,
                          DWORD holdSeconds, BOOL verbose) {
  Fennrock::CSectionLock guard(DataLock());
  m_deviceId = TextOrEmpty(deviceId);
  m_lookupHost = TextOrEmpty(lookupHost);
  m_serial = TextOrEmpty(serial);
  m_clientCertificate = TextOrEmpty(clientCertificate);
  m_clientPrivateKey = TextOrEmpty(clientPrivateKey);
  m_caCertificate = TextOrEmpty(caCertificate);
  m_timeout = timeoutSeconds;
  m_maxFaults = maxFaults;
  m_holdTime = holdSeconds;
  m_verbose = verbose;
}

void CSolvique::SetThreshold(int threshold) {
  // Has a lock of its own, so reading the threshold for each rating does not wait on DataLock.
  Fennrock::CSectionLock guard(m_thresholdLock.Get());
  m_threshold = threshold;
}

int CSolvique::GetThreshold() {
  Fennrock::CSectionLock guard(m_thresholdLock.Get());
  return m_threshold;
}

void CSolvique::SetLogLevel(BOOL verbose) {
  Fennrock::CSectionLock guard(DataLock());
  // Changes a running handle only; m_verbose is left as it is, so the next start uses SetConfig's
  // value again.
  if (m_handle == nullptr) return;
  const int result = m_sdk.logLevelSet(m_handle, verbose ? SQ_LOG_ALL : SQ_LOG_ERROR, SQ_LOG_AREAS_ALL);
  if (result != 0) Log(4, u"[SqSDK] SQ_LogLevelSet returned error: %d", result);
}

BOOL CSolvique::StartSdk() {
  Fennrock::CSectionLock guard(DataLock());
  bool attempted = false;
  // A call while a handle exists skips all setup and only reports the started state.
  if (m_handle == nullptr) {
    attempted = true;
    sq_handle* handle = nullptr;
    int result = m_sdk.init();
    if (result != SQ_OK) {
      Log(4, u"[SqSDK] SQ_Init returned error code %d", result);
    } else {
      if (m_deviceId.empty()) m_deviceId = kUnknownDevice;
      result = m_sdk.handleCreate(&handle, m_serial.c_str(), nullptr, kProductName, kProductVersion);
      if (result != SQ_OK) {
        handle = nullptr;
        Log(4, u"[SqSDK] SQ_HandleCreate returned error code %d", result);
      }
    }
    if (handle != nullptr) {
      CSolviqueLogOwner::Get().Set(this);
      m_sdk.logFunctionSet(handle, &CSolvique::SdkLog);
      m_sdk.logLevelSet(handle, m_verbose ? SQ_LOG_ALL : SQ_LOG_ERROR, SQ_LOG_AREAS_ALL);
      // An empty lookup host is replaced before the proxy lookup and configureInternal use it.
      if (m_lookupHost.empty()) m_lookupHost = kDefaultLookupHost;

      std::u16string proxyHost;
      USHORT proxyPort = 0;
      if (GetProxyInfo(m_lookupHost.c_str(), proxyHost, proxyPort)) {
        Log(3, u"[SqSDK] Setting proxy server %s:%u", proxyHost, proxyPort);
        const std::string narrowHost = plat::WideToMultiByte(proxyHost);
        result = m_sdk.configureProxy(handle, narrowHost.c_str(), proxyPort, nullptr, nullptr);
        // The network configure calls are judged against 1 rather than SQ_OK, and a proxy failure
        // is only logged.
        if (result != 1) Log(4, u"[SqSDK] SQ_NetLookupConfigureHTTPProxy returned error: %d", result);
      }

      m_configureResult = m_sdk.configureInternal(
          handle, m_deviceId.c_str(), m_lookupHost.c_str(), -1, m_clientCertificate.c_str(),
          static_cast<uint32_t>(m_clientCertificate.size()), m_clientPrivateKey.c_str(),
          static_cast<uint32_t>(m_clientPrivateKey.size()), m_caCertificate.c_str(),
          static_cast<uint32_t>(m_caCertificate.size()));
      // A failed configuration keeps the handle but, when m_maxFaults is not 0, starts a hold at
      // once with the count at the limit, so ratings return FW_ACTION_INVALID until it ends.
      if (m_configureResult != 1) {
        m_faultCount = m_maxFaults;
        m_holdStart = SolviqueNow();
        Log(4, u"[SqSDK] SQ_NetLookupConfigureInternal returned error: %d", m_configureResult);
      }

      // Microseconds as a 32-bit unsigned number: cut before it would wrap.
      const uint32_t timeoutMicros = std::min(m_timeout, kMaxTimeoutSeconds) * 1000000u;
      // A 15-second timeout is passed as 15000000 microseconds.
      result = m_sdk.configureSettings(handle, 1, timeoutMicros, 2);
      if (result != 1) Log(4, u"[SqSDK] SQ_NetLookupConfigureSettings returned error: %d", result);
      Log(3, u"[SqSDK] SqSDK initialized");

      // The handle is published last, under the exclusive lock, so QueryRating never sees a handle
      // that is still being configured.
      std::unique_lock use(m_handleUse);
      m_handle = handle;
    }
  }
  if (attempted && m_configureResult == 1) {
    m_faultCount = 0;
    m_holdStart = 0;
  }
  const bool started = m_handle != nullptr;
  // m_started follows whether a handle exists, and the thread checks it before trying another
  // start.
  m_started.exchange(started ? 1 : 0);
  return started ? TRUE : FALSE;
}

void CSolvique::StopSdk() {
  ClearCache(FALSE);
  Fennrock::CSectionLock guard(DataLock());
  if (m_handle != nullptr) {
    std::unique_lock use(m_handleUse);  // waits for the ratings in flight
    m_sdk.handleDestroy(&m_handle);
    m_handle = nullptr;
    m_sdk.cleanup();
  }
  // Runs even without a handle, and forgets the registration only if this client is still the
  // registered one.
  CSolviqueLogOwner::Get().Set(nullptr, this);
  m_started.exchange(0);
}

BOOL CSolvique::StartAndLoad() {
  const BOOL started = StartSdk();
  // InitCache runs whether or not the start succeeded.
  InitCache();
  return started;
}

void CSolvique::SdkLog(uint32_t level, uint32_t area, const char* message) {
  CSolviqueLogOwner& holder = CSolviqueLogOwner::Get();
  // The lock is held while logging, so a StopSdk on another thread waits in Set and the client
  // cannot be unregistered mid-call.
  Fennrock::CSectionLock guard(holder.Lock());
  CSolvique* client = holder.Client();
  if (client == nullptr || client->m_owner == nullptr) return;
  DWORD productLevel = 3;
  // Service levels 2 and 3 log at 4, level 4 logs at 2, and every other level logs at 3; for
  // example, level 1 logs at 3.
  if (level == 2 || level == 3) productLevel = 4;
  if (level == 4) productLevel = 2;
  client->Log(productLevel, u"[SqSDKLOG] level=%d, aera=%d, message=%s", static_cast<int>(level),
              static_cast<int>(area), Wide(message != nullptr ? message : ""));
}
