// A stand-in for the suite's report-log object, an in-process server the installer places
// and registers. Log reads the record byte by byte at the suite's offsets (64-bit
// pointers, natural alignment) and keeps what it read, per machine root
// (include/reportlog/stand_in.h); a test can make the next calls fail.
#include <reportlog/report_log.h>
#include <reportlog/stand_in.h>
#include <suite_stand_in/class_factory.h>
#include <suite_stand_in/inproc_server.h>
#include <win32/files/machine.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

// Unmangled, visible names, so the test can find the exports by name in the loaded library.
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using reportlog_stand_in::Record;

struct State {
  std::atomic<int> creations{0};
  std::atomic<int> live{0};  // objects not yet released
  std::mutex lock;
  // Keyed by the machine root current at each Log, so tests under different roots read separate
  // records.
  std::map<std::string, std::vector<Record>> records;  // by machine root; guarded by lock
  // Successful Log calls still due before the scripted failures start.
  int untilFailures = 0;                               // guarded by lock
  int failures = 0;                                    // guarded by lock
  HRESULT failureHr = S_OK;
  LONG failureResult = 0;
};

// One state per loaded library, made on first use; the factory and every export reach the same
// object through it.
std::shared_ptr<State>& SharedState() {
  static auto state = std::make_shared<State>();
  return state;
}

// Reads of the record's memory at an offset.
DWORD U32At(const BYTE* base, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, base + offset, sizeof value);
  return value;
}
const BYTE* PointerAt(const BYTE* base, std::size_t offset) {
  std::uintptr_t value = 0;
  std::memcpy(&value, base + offset, sizeof value);
  return reinterpret_cast<const BYTE*>(value);
}
std::u16string TextAt(const BYTE* base, std::size_t offset) {
  const BYTE* text = PointerAt(base, offset);
  std::u16string out;
  if (text == nullptr) return out;
  // Reads UTF-16 units up to a zero unit, because the text carries no length.
  for (std::size_t i = 0;; i += 2) {
    char16_t c = 0;
    std::memcpy(&c, text + i, sizeof c);
    if (c == 0) return out;
    out += c;
  }
}
std::u16string GuidText(const BYTE* guid) {
  if (guid == nullptr) return {};
  GUID value;
  std::memcpy(&value, guid, sizeof value);
  WCHAR text[40] = {};
  // 40 units hold the braced form and its terminator.
  StringFromGUID2(value, text, 40);
  return text;
}

// Offsets of the 64-bit layout: type text pointer at 0, reserved at 8, field count at 12, fields
// pointer at 16, code at 24, detail count at 28, details pointer at 32, action pointer at 40.
Record Decode(const BYTE* info) {
  Record record;
  record.typeId = TextAt(info, 0);
  record.reserved = U32At(info, 8);
  const DWORD fieldCount = U32At(info, 12);
  const BYTE* fields = PointerAt(info, 16);
  record.code = U32At(info, 24);
  const DWORD detailCount = U32At(info, 28);
  const BYTE* details = PointerAt(info, 32);
  const BYTE* action = PointerAt(info, 40);
  // Elements are 16 bytes with a text pointer at 8, and a null array gives no elements whatever
  // its count. E.g. two fields read their ids at +0 and +16 and their texts through +8 and +24.
  for (DWORD i = 0; fields != nullptr && i < fieldCount; ++i)
    record.fields.emplace_back(U32At(fields + 16 * i, 0), TextAt(fields + 16 * i, 8));
  for (DWORD i = 0; details != nullptr && i < detailCount; ++i)
    record.details.emplace_back(TextAt(details + 16 * i, 0), TextAt(details + 16 * i, 8));
  if (action != nullptr) {
    // The action record holds the id count at 0, a pointer to 4-byte ids at 8, the flag at 16, a
    // text pointer at 24 and a provider GUID pointer at 32.
    const DWORD idCount = U32At(action, 0);
    const BYTE* ids = PointerAt(action, 8);
    for (DWORD i = 0; ids != nullptr && i < idCount; ++i) record.actionIds.push_back(U32At(ids, 4 * i));
    record.actionFlag = U32At(action, 16);
    record.actionText = TextAt(action, 24);
    record.actionProvider = GuidText(PointerAt(action, 32));
  }
  return record;
}

class ATL_NO_VTABLE ReportLog : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IHvReportLog {
 public:
  BEGIN_COM_MAP(ReportLog)
  COM_INTERFACE_ENTRY(IHvReportLog)
  END_COM_MAP()

  ~ReportLog() {
    if (state_) --state_->live;
  }

  void Init(std::shared_ptr<State> state) {
    state_ = std::move(state);
    ++state_->live;
  }

  STDMETHODIMP Log(tagHVLOG_INFO* info, LONG* result) override {
    // Refused before the lock, so these calls count toward neither the delay nor the failures.
    if (info == nullptr || result == nullptr) return E_POINTER;
    std::lock_guard guard(state_->lock);
    // The delay is spent first. After FailNext(1, 2, hr, r), the next Log records; the two after
    // it answer hr and r and record nothing; later ones record again.
    if (state_->untilFailures > 0) {
      --state_->untilFailures;
    } else if (state_->failures > 0) {
      --state_->failures;
      *result = state_->failureResult;
      return state_->failureHr;
    }
    *result = 0;
    state_->records[plat::MachineRoot().string()].push_back(Decode(reinterpret_cast<const BYTE*>(info)));
    return S_OK;
  }

 private:
  std::shared_ptr<State> state_;
};

using Factory = suite_stand_in::ClassFactory<State, ReportLog>;

}  // namespace

SUITE_STAND_IN_SERVER(__uuidof(HvReportLog), Factory(SharedState()),
                      u"{DDC6C82A-BCD6-480F-BAE7-9F406F687A53}", u"Report Log")

STAND_IN_EXPORT void ReportLogStandInRecords(std::vector<Record>* out) {
  auto& state = *SharedState();
  std::lock_guard guard(state.lock);
  *out = state.records[plat::MachineRoot().string()];
}

// Replaces any earlier script, dropping failures not yet reached.
STAND_IN_EXPORT void ReportLogStandInFailNext(int after, int count, HRESULT hr, LONG result) {
  auto& state = *SharedState();
  std::lock_guard guard(state.lock);
  state.untilFailures = after;
  state.failures = count;
  state.failureHr = hr;
  state.failureResult = result;
}

STAND_IN_EXPORT int ReportLogStandInLiveObjects() { return SharedState()->live.load(); }
