// The suite's side of the firewall events, as a handler in a library of its own would see
// them: an in-process server whose one class handles the blocked-incoming, IPv6,
// intrusion, blocked-outgoing and application events, reads every field of each record
// at its byte offset (it knows the records only by their published layout) and keeps
// what it read for the test, which asks through IRecordedEvents.
#pragma once

#include <unknwn.h>

// One event as read. Texts are copied up to their room (a null pointer reads "(null)").
struct RecordedEvent {
  char kind[16];  // "incoming3", "ipv6", "intrusion", "outgoing", "application"
  ULONG count;    // the records the call carried (1 for the single-record events)
  ULONG time, source, destination, sourcePort, destinationPort, flags, exCode;
  BYTE source6[16], destination6[16];
  WCHAR path[300];
  WCHAR md5[40];
  USHORT promptType;
  BYTE hash[16];
  ULONG permission;
};

struct IRecordedEvents : IUnknown {
  STDMETHOD(Count)(ULONG* count) PURE;
  // E_INVALIDARG past the last one.
  STDMETHOD(Event)(ULONG index, RecordedEvent* event) PURE;
};
DECLARE_INTERFACE_IID(IRecordedEvents, "50585450-0052-0000-0000-000000000001")

class EventRecordReader;
DECLARE_CLASS_CLSID(EventRecordReader, "50585450-0052-0000-0000-0000000000C1")
