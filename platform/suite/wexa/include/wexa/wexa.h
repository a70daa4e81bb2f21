// The maker's module service host (Wexa): the interfaces of its library "WEXAAPI.DLL" and
// of the service modules it runs.
//
// The host keeps its services per machine root, each created from an 80-byte service
// record (below). Starting one loads the service's module, asks the module's export
// "HvDllGetClassObject" for "IServiceFactory", makes a service object through the factory,
// handing it a context object of the host's own, and runs the object's service main on a
// thread of the host's. The service reports its status to that context (a SERVICE_STATUS
// record); the host sends it controls through the object's handler (a stop is control 1).
//
// None of these is a COM interface: each object begins with its add reference and release,
// entries stand in table order, and results are Win32 codes (0 success).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace Wexa {

// The base of every object the host and a module hand each other.
struct ISharedObject {
  virtual LONG AddRef() = 0;
  virtual LONG Release() = 0;

 protected:
  ~ISharedObject() = default;  // an object ends through Release
};

// The host's side of one running service.
struct IServiceContext : ISharedObject {
  // The service's status as it reports it; the host answers 0, or 87 for a null record.
  virtual LONG SetServiceStatus(const SERVICE_STATUS* status) = 0;
};

// One run of a service, made by the module's factory.
struct IServiceObject : ISharedObject {
  // Runs the service on the calling thread (the host's) until it has stopped. argv[0] is
  // the service's name.
  virtual void ServiceMain(DWORD argc, LPWSTR* argv) = 0;
  // A control request (SERVICE_CONTROL_ codes); returns a Win32 code.
  virtual DWORD Handler(DWORD control, DWORD eventType, void* eventData) = 0;
};

// What a module's "HvDllGetClassObject" hands out for "IServiceFactory".
struct IServiceFactory : ISharedObject {
  // A new service object with one reference for the caller. `context` is the host's
  // name of the service; `hostContext` receives the service's status reports.
  virtual DWORD CreateServiceObject(LPCWSTR context, IServiceContext* hostContext, IServiceObject** object) = 0;
};

// ---- Helpers for modules ---------------------------------------------------------------
// The shared-object entries of an object that lives as long as the process (a static
// factory): counting does nothing.
template <class I>
class CStaticSharedObject : public I {
 public:
  LONG AddRef() override { return 2; }
  LONG Release() override { return 2; }
};

// The shared-object entries of an object made with new: an atomic count from 1, the
// object deleted when it falls to 0.
template <class T, class I>
class CSimpleSharedObject : public I {
 public:
  LONG AddRef() override { return ++m_references; }
  LONG Release() override {
    const LONG left = --m_references;
    if (left == 0) delete static_cast<T*>(this);
    return left;
  }

 private:
  std::atomic<LONG> m_references{1};
};

// A service object's hold on the host's context: one reference from construction on,
// given back when the object ends.
template <class T>
class CSimpleService {
 public:
  explicit CSimpleService(IServiceContext* hostContext) : m_hostContext(hostContext) { m_hostContext->AddRef(); }
  virtual ~CSimpleService() { m_hostContext->Release(); }
  CSimpleService(const CSimpleService&) = delete;
  CSimpleService& operator=(const CSimpleService&) = delete;

  IServiceContext* HostContext() const { return m_hostContext; }

 private:
  IServiceContext* m_hostContext;
};

// The factory of service objects T (made from the host's context), one static object per
// process.
template <class T>
class CSimpleServiceFactory : public CStaticSharedObject<IServiceFactory> {
 public:
  // 87 for a missing context or host context or an out pointer that already holds an
  // object; 14 when no object can be made.
  DWORD CreateServiceObject(LPCWSTR context, IServiceContext* hostContext, IServiceObject** object) override {
    if (context == nullptr || hostContext == nullptr || object == nullptr || *object != nullptr)
      return ERROR_INVALID_PARAMETER;
    T* created = new (std::nothrow) T(hostContext);
    if (created == nullptr) return ERROR_OUTOFMEMORY;
    *object = created;
    return ERROR_SUCCESS;
  }
};

// ---- The service record --------------------------------------------------------------------
// What IServiceManager::CreateService takes: a packed record of kServiceRecordSize bytes,
// little-endian, pointers 8 bytes wide at 4-byte alignment, read by offset (never as a
// C++ structure). The host keeps the name, the group, the module and the class; the other
// fields carry fixed values.
inline constexpr DWORD kServiceRecordSize = 80;
inline constexpr std::size_t kRecordSizeOffset = 0;       // 32-bit: kServiceRecordSize
inline constexpr std::size_t kRecordNameOffset = 4;       // pointer: the service's name
inline constexpr std::size_t kRecordGroupOffset = 12;     // pointer: the group's name
inline constexpr std::size_t kRecordModuleOffset = 20;    // pointer: the module's full file name
inline constexpr std::size_t kRecordKindOffset = 28;      // 32-bit: 11
inline constexpr std::size_t kRecordStartOffset = 44;     // 32-bit: 1
inline constexpr std::size_t kRecordClassOffset = 48;     // pointer: the service's class ("{...}")
inline constexpr std::size_t kRecordDependsOffset = 56;   // pointer: null
// Offsets 32, 64 and 76 hold 32-bit zeros, 36 and 68 64-bit zeros.

}  // namespace Wexa

// The host's service manager, as "HvDllGetClassObject" of "WEXAAPI.DLL" hands it out for
// "IServiceManager". Services are named as in their records (letter case aside); a
// service runs in the process that started it, and its state is known there.
struct IServiceManager : Wexa::ISharedObject {
  // The service's state as a service-control-manager state number (1 stopped to 7
  // paused); 1060 for a service the host does not have.
  virtual LONG QueryServiceState(LPCWSTR serviceName, DWORD* state) = 0;
  // Starts the service and waits up to the time-out for it to report running: 0; 1053
  // when it is still starting then; 1056 when it runs already; the failure to load its
  // module or to make its object; the exit code it stopped with.
  virtual LONG StartService(LPCWSTR serviceName, DWORD timeoutMilliseconds) = 0;
  // Sends the stop control and waits up to the time-out for the service to stop: 0;
  // 1053 when it has not stopped then; 1062 when it is not running.
  virtual LONG StopService(LPCWSTR serviceName, DWORD timeoutMilliseconds) = 0;
  // Stops a running service (waiting up to the time-out) and forgets it; it goes on
  // until it has stopped. 0, or 1060.
  virtual LONG DeleteService(LPCWSTR serviceName, DWORD timeoutMilliseconds) = 0;
  // Creates the service of a record, or brings an existing one up to date: 0; 87 for a
  // record of another size or without a name or a module.
  virtual LONG CreateService(const BYTE* record) = 0;
};

// The export of the host's library and of every service module: hands out the object
// named `name`; a Win32 code.
using HvDllGetClassObjectFn = DWORD (*)(LPCWSTR name, void** object);
