// The control interface of the stand-in firewall core (hvxfwctl.so), for tests.
//
// The stand-in keeps, per machine root, what a core and its driver keep: the policy tree,
// the global configuration, and the connection, endpoint and IP-configuration data that
// tests set. The tree outlives the library, as a driver keeps it: it is saved as its
// snapshot under the machine root ("platform/firecore.tree") once a run of changes through
// the core's interfaces has settled (no change for 1 s of platform time: a point product's
// push is such a run, so each push is saved once, whole) and again by "NotComDllUnload";
// the next load reads it again. Each save writes a new file and renames it over the old
// one, so a reader finds the previous tree or the new one, never a part. The data tests set
// lasts while the library stays loaded. When the process's machine root changes, the next
// load (or the next control fetched) takes up the new root's state.
//
// The library takes a reference to itself with the first object it hands out (the loader
// frees its own load at once) and keeps it until "NotComDllUnload", which leaves its caller
// one reference to free. Objects still alive then are recorded as a violation and keep the
// library loaded until a later "NotComDllUnload" finds none.
//
// Through this interface a test reads the tree as text, makes named core operations fail,
// raises the core's callbacks on the stand-in's own threads, and reads the replies the
// point product gave. The export FireCoreControl hands it out; the control does not hold the
// library, so the test keeps a load of its own while it uses it:
//
//   HMODULE library = LoadLibraryW(u"C:\\...\\hvxfwctl.dll");
//   auto getControl = reinterpret_cast<hvxfwctl::GetControlFn>(
//       GetProcAddress(library, hvxfwctl::kControlExport));
//   hvxfwctl::ITestControl* control = nullptr;
//   getControl(&control);  // one reference: Release it before FreeLibrary(library)
#pragma once

#include <hvxfire/hvxfire.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvxfwctl {

// A further rule that matched an event (IEventLog::NextMatchedRule).
struct MatchedRule {
  GUID group = GUID_NULL;
  GUID policy = GUID_NULL;
  GUID rule = GUID_NULL;
};

// One event to raise through the sink's OnEvent. Ports are in host order here (the event
// reports them in network order). An event whose id is 0 and whose action is
// FW_ACTION_ASK_POINT_PRODUCT gets a fresh id; any event with an id waits for its reply.
struct EventSpec {
  GUID ruleUid = GUID_NULL;
  ULONGLONG eventId = 0;
  DWORD action = FW_ACTION_INVALID;
  DWORD logType = FW_LOG_EVENT_TYPE_TRAFFIC;
  ULONGLONG time = 0;
  FireAddress source{};
  FireAddress destination{};
  BYTE protocol = 0;
  USHORT sourcePort = 0;
  USHORT destinationPort = 0;
  ULONGLONG processId = 0;
  std::optional<std::array<BYTE, 16>> md5;
  DWORD direction = FW_DIRECTION_OUTBOUND;
  std::u16string imagePath;
  std::vector<MatchedRule> furtherMatches;
  ULONGLONG firstByteCount = 0;
  ULONGLONG secondByteCount = 0;
  ULONGLONG connectionId = 0;
};

// One call of HvxFire::IControl::ReplyToEvent, in arrival order. A reply to an id that was never
// raised or was answered already is a violation.
struct Reply {
  ULONGLONG eventId = 0;
  DWORD action = 0;
  DWORD reserved1 = 0;
  DWORD reserved2 = 0;
  bool violation = false;
};

// Rows of the connection and endpoint tables; ports in host order here. A row that names
// its process's image puts that process on the machine (the platform's simulated
// processes, win32/kernel/sync.h) while the rows are set, so that OpenProcess finds it.
struct Connection {
  FireAddress remoteAddress{};
  USHORT firstPort = 0;
  USHORT secondPort = 0;
  ULONGLONG processId = 0;
  ULONGLONG connectionId = 0;
  ULONGLONG firstByteCount = 0;
  ULONGLONG secondByteCount = 0;
  bool directionFlag = true;  // false for a listening entry
  std::u16string imagePath;   // Windows path; empty: the row puts no process on the machine
};

struct Endpoint {
  USHORT port = 0;
  ULONGLONG processId = 0;
  ULONGLONG endpointId = 0;
  std::u16string imagePath;
};

// One network adapter of the IP configuration.
struct Adapter {
  struct LocalAddress {
    FireAddress address{};
    FireAddress mask{};  // prefix length in byte 0; for IPv4 the mask in bytes 8 to 11
  };
  struct Gateway {
    FireAddress address{};
    std::vector<BYTE> mac;
  };
  std::vector<BYTE> mac;
  std::vector<LocalAddress> addresses;
  std::vector<Gateway> gateways;
  BYTE dhcpEnabled = 0;
  ULONGLONG dhcpValue = 0;
  FireAddress dhcpServer{};
  std::vector<FireAddress> dnsServers;
  DWORD medium = FW_PHYSICAL_MEDIUM_WIRED;
  std::u16string name;
  std::u16string description;
};

class ITestControl {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  // ---- The machine --------------------------------------------------------------------
  // Forgets everything held in memory (tree, configuration, data, failures, replies, the
  // registered sink) and takes up the current machine root's state: its saved tree when
  // it has one, else an empty one; the default adapters; no connections. Waits for the
  // callbacks still running.
  virtual void Reset() = 0;

  // The tree as text, one line per policy, group, rule and match, in tree order:
  //   config max-point-product-reply-time=600          (when not the default)
  //   policy {UID} "NAME" type=2 default=ALLOW log=1
  //     rule {UID} "NAME" JUMP {GROUP} disabled log=1
  //       match protocol 6
  //     group {UID}
  //       rule ...
  // Top-level rules come before the groups. Uids are upper case with braces, actions are
  // named (a number when unknown), ports in host order, texts quoted with \" \\ and \uXXXX
  // escapes; values a rule or policy has just after Reset are left out.
  virtual std::string Snapshot() = 0;
  // Replaces the tree and configuration by those of a snapshot; false (and `error` says
  // where) when the text does not read, leaving the tree as it was. Nothing is saved.
  virtual bool LoadSnapshot(std::string_view text, std::string* error) = 0;

  // ---- Failures -----------------------------------------------------------------------
  // Makes the `nth` call (counted from now, 1 = the next) of `operation` fail with
  // `status`, or every call from the nth on. An operation is named "Interface::Method"
  // ("IPolicyManager::UpdateRule", "IRuleBuilder::GetMatchListBuilder"); operations that
  // hand out an interface give null when they fail. False for an unknown name.
  virtual bool FailCall(std::string_view operation, unsigned nth, FWSTATUS status, bool fromThenOn) = 0;
  virtual void ClearFailures() = 0;
  // Calls of `operation` since the last reset; 0 for an unknown name.
  virtual unsigned CallCount(std::string_view operation) = 0;

  // ---- Callbacks ----------------------------------------------------------------------
  virtual bool HasNotificationSink() = 0;
  // Raises the events through the registered sink on `threads` threads of the stand-in at
  // once (event i on thread i % threads, each thread in order) and returns at once with
  // the event ids, fresh ones filled in. Without a sink nothing is raised.
  virtual std::vector<ULONGLONG> RaiseEvents(const std::vector<EventSpec>& events, unsigned threads) = 0;
  // Calls the sink's OnIpConfigChanged `times` times, on `threads` threads at once.
  virtual void RaiseIpConfigChanged(unsigned times, unsigned threads) = 0;
  // Waits until every callback raised so far has returned; false after `timeoutMs`.
  virtual bool WaitForCallbacks(DWORD timeoutMs) = 0;

  // ---- Replies ------------------------------------------------------------------------
  virtual std::vector<Reply> Replies() = 0;
  // Ids of the raised events still waiting for their reply, in increasing order.
  virtual std::vector<ULONGLONG> OpenEvents() = 0;
  // One line per breach of the core's contract, in order ("second reply to event 7",
  // "NotComDllUnload while 2 core objects live").
  virtual std::vector<std::string> Violations() = 0;
  // The core objects alive now (the control aside): 0 once the point product has released
  // everything it was given.
  virtual unsigned LiveObjects() = 0;

  // ---- Data ---------------------------------------------------------------------------
  virtual void SetConnections(const std::vector<Connection>& connections) = 0;
  virtual void SetEndpoints(const std::vector<Endpoint>& endpoints) = 0;
  virtual void SetAdapters(const std::vector<Adapter>& adapters) = 0;
  virtual std::vector<Adapter> Adapters() = 0;
  // The global configuration's maximum point-product reply time (as Apply would set it).
  virtual void SetMaxPointProductReplyTime(DWORD value) = 0;
  virtual DWORD MaxPointProductReplyTime() = 0;

  // ---- Saving -------------------------------------------------------------------------
  // Saves the tree now, as the end of a settling time would, when it changed through the
  // core's interfaces since it was last saved or read: 0 or the Win32 error of the save.
  virtual DWORD SaveChanges() = 0;

 protected:
  ~ITestControl() = default;
};

inline constexpr char kControlExport[] = "FireCoreControl";
// 0, or FWSTATUS_INVALID_PARAMETER for a null pointer.
using GetControlFn = DWORD (*)(ITestControl** control);

// The maximum point-product reply time of a fresh machine.
inline constexpr DWORD kDefaultMaxPointProductReplyTime = 60;

}  // namespace hvxfwctl
