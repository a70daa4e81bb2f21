// The event handler the event-log tests load as an in-process server: every record field
// is read at its byte offset from the published layout, never through the record types.
#include "event_record_reader.h"

#include "idl/hvfw_events.h"

#include <atlcom.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The ATL module object that DllGetClassObject and DllCanUnloadNow below delegate to.
class CReaderModule : public ATL::CAtlDllModuleT<CReaderModule> {};
CReaderModule gReaderModule;

// Copies sizeof(T) bytes from `offset` into a zeroed T, so the field is read by its offset alone,
// without casting to the record type or needing aligned storage.
template <class T>
T FieldAt(const void* record, std::size_t offset) {
  T value{};
  std::memcpy(&value, static_cast<const BYTE*>(record) + offset, sizeof value);
  return value;
}

// Copies at most N - 1 characters and always writes a terminator, so longer text is cut off. A
// null pointer is copied as "(null)".
template <std::size_t N>
void CopyText(WCHAR (&to)[N], const WCHAR* text) {
  static const WCHAR kNull[] = u"(null)";
  if (text == nullptr) text = kNull;
  std::size_t i = 0;
  for (; i + 1 < N && text[i] != 0; ++i) to[i] = text[i];
  to[i] = 0;
}

// `event` starts zeroed and at most 15 bytes are copied into the 16-byte kind, so the name always
// ends with a terminator.
RecordedEvent Named(const char* kind, ULONG count) {
  RecordedEvent event{};
  std::strncpy(event.kind, kind, sizeof event.kind - 1);
  event.count = count;
  return event;
}

// The IPv4 block: dwDateTime 0, dwSourceIP 4, dwDestinationIP 8, dwSourcePort 12,
// dwDestinationPort 16, dwFlags 20, dwExCode 24.
void ReadBlock(const void* record, RecordedEvent& event) {
  event.time = FieldAt<ULONG>(record, 0);
  event.source = FieldAt<ULONG>(record, 4);
  event.destination = FieldAt<ULONG>(record, 8);
  event.sourcePort = FieldAt<ULONG>(record, 12);
  event.destinationPort = FieldAt<ULONG>(record, 16);
  event.flags = FieldAt<ULONG>(record, 20);
  event.exCode = FieldAt<ULONG>(record, 24);
}

// One object handles every event interface and also answers IRecordedEvents, so the test reads
// back the same object the events were delivered to.
class ATL_NO_VTABLE CEventRecordReader : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                         public ATL::CComCoClass<CEventRecordReader, &CLSID_EventRecordReader>,
                                         public IHvFWBlockedIncomingEvent3,
                                         public IHvFWBlockedIncomingEventIPv6,
                                         public IHvFWIntrusionDetectedEvent,
                                         public IHvFWBlockedOutgoingEvent,
                                         public IHvFWNetworkApplicationEvent,
                                         public IRecordedEvents {
 public:
  // This class writes no registry entries of its own; it is found through the object map below.
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CEventRecordReader)
  COM_INTERFACE_ENTRY(IHvFWBlockedIncomingEvent3)
  COM_INTERFACE_ENTRY(IHvFWBlockedIncomingEventIPv6)
  COM_INTERFACE_ENTRY(IHvFWIntrusionDetectedEvent)
  COM_INTERFACE_ENTRY(IHvFWBlockedOutgoingEvent)
  COM_INTERFACE_ENTRY(IHvFWNetworkApplicationEvent)
  COM_INTERFACE_ENTRY(IRecordedEvents)
  END_COM_MAP()

  // HVFW_EVENT_BLOCKED3: the block, pwszPath 32, pwszMD5 40.
  STDMETHODIMP OnBlockedIncomingEvent3(ULONG count, HVFW_EVENT_BLOCKED3* records) override {
    // The call's record count is kept, but only the first record in the array is read.
    if (records == nullptr || count == 0) return E_POINTER;  // the test fails on it, not the process
    RecordedEvent event = Named("incoming3", count);
    ReadBlock(records, event);
    // The IPv4 block ends at byte 28, so the path pointer at 32 lies on an 8-byte boundary, and
    // the MD5 pointer follows 8 bytes later.
    CopyText(event.path, FieldAt<const WCHAR*>(records, 32));
    CopyText(event.md5, FieldAt<const WCHAR*>(records, 40));
    return Add(event);
  }
  // HVFW_EVENT_BLOCKED_IPV6: dwDateTime 0, dwSourceIP 4 (16 bytes), dwDestinationIP 20
  // (16 bytes), dwSourcePort 36, dwDestinationPort 40, dwFlags 44, dwExCode 48.
  STDMETHODIMP OnBlockedIncomingEventIPv6(ULONG count, HVFW_EVENT_BLOCKED_IPV6* records) override {
    if (records == nullptr || count == 0) return E_POINTER;
    RecordedEvent event = Named("ipv6", count);
    event.time = FieldAt<ULONG>(records, 0);
    // Both 16-byte addresses are copied as raw bytes.
    std::memcpy(event.source6, reinterpret_cast<const BYTE*>(records) + 4, 16);
    std::memcpy(event.destination6, reinterpret_cast<const BYTE*>(records) + 20, 16);
    event.sourcePort = FieldAt<ULONG>(records, 36);
    event.destinationPort = FieldAt<ULONG>(records, 40);
    event.flags = FieldAt<ULONG>(records, 44);
    event.exCode = FieldAt<ULONG>(records, 48);
    return Add(event);
  }
  STDMETHODIMP OnBlockedIntrusionEvent(HVFW_EVENT_BLOCKED* record) override {
    if (record == nullptr) return E_POINTER;
    // The intrusion record shares the IPv4 block layout and carries a single record.
    RecordedEvent event = Named("intrusion", 1);
    ReadBlock(record, event);
    return Add(event);
  }
  // The blocked-program record: a value 0, a reserved word 4, the path 8.
  STDMETHODIMP OnBlockedOutgoingEvent(HVFW_BLOCKED_APPLICATION* record) override {
    if (record == nullptr) return E_POINTER;
    RecordedEvent event = Named("outgoing", 1);
    // The value at 0 is stored as the time and the reserved word at 4 as exCode, so the test can
    // check both.
    event.time = FieldAt<ULONG>(record, 0);
    event.exCode = FieldAt<ULONG>(record, 4);
    CopyText(event.path, FieldAt<const WCHAR*>(record, 8));
    return Add(event);
  }
  // HVFW_APPLICATION: dwDateTime 0, Hash 4 (16 bytes), pwszPath 24, fwApplicationPermission 32.
  STDMETHODIMP OnApplicationEvent(USHORT promptType, HVFW_APPLICATION* record,
                                  IHvFWNetworkApplicationEventAction*) override {
    if (record == nullptr) return E_POINTER;
    RecordedEvent event = Named("application", 1);
    event.promptType = promptType;
    event.time = FieldAt<ULONG>(record, 0);
    // The hash occupies bytes 4-19, and the path pointer comes next at 24.
    std::memcpy(event.hash, reinterpret_cast<const BYTE*>(record) + 4, 16);
    CopyText(event.path, FieldAt<const WCHAR*>(record, 24));
    event.permission = FieldAt<ULONG>(record, 32);
    return Add(event);
  }

  STDMETHODIMP Count(ULONG* count) override {
    // Count, Event and Add all take m_eventsLock, so reading the list never overlaps an append.
    std::lock_guard guard(m_eventsLock);
    *count = static_cast<ULONG>(m_events.size());
    return S_OK;
  }
  STDMETHODIMP Event(ULONG index, RecordedEvent* event) override {
    std::lock_guard guard(m_eventsLock);
    // An index past the end returns E_INVALIDARG and leaves the caller's record untouched.
    if (index >= m_events.size()) return E_INVALIDARG;
    *event = m_events[index];
    return S_OK;
  }

 private:
  HRESULT Add(const RecordedEvent& event) {
    std::lock_guard guard(m_eventsLock);
    // Adding always succeeds, and each handler returns that S_OK as its own result.
    m_events.push_back(event);
    return S_OK;
  }

  std::mutex m_eventsLock;
  std::vector<RecordedEvent> m_events;
};

}  // namespace

// Enters the class in the module's object map, so DllGetClassObject can create it for
// CLSID_EventRecordReader.
OBJECT_ENTRY_AUTO(CLSID_EventRecordReader, CEventRecordReader)

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return gReaderModule.DllGetClassObject(clsid, riid, object);
}

STDAPI DllCanUnloadNow() { return gReaderModule.DllCanUnloadNow(); }
