/*
 * Runs a bus inside this process. LocalBus owns a Router and loads each listed participant
 * library, giving it the bus function table and a router handle of its own. AcquireProcessBus
 * picks the bus that new handles attach to. That is the broker's LocalBus once SetProcessBus has
 * set one. Otherwise it is a shared in-process LocalBus, made on first use when PTX_MESSAGEBUS is
 * "in-process", which lives only while handles keep it.
 */
#include "local_bus.h"

#include "bus_functions.h"
#include "handle_table.h"
#include "participant_list.h"

#include <win32/base/no_destructor.h>
#include <win32/system/system_log.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace msgbus {
namespace {

struct LibraryFree {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using LibraryHolder = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFree>;

void Note(const std::u16string& participant, std::string_view what) {
  plat::LogSystemEvent("MessageBus", "participant " + plat::Utf16ToUtf8(participant) + ": " + std::string(what));
}

}  // namespace

struct LocalBus::Participant {
  LibraryHolder library;
  ParticipantStopFn stop = nullptr;
  BusHandle handle = nullptr;
};

LocalBus::LocalBus() : own_(ThisProcess()) { own_.program = programs_.ProgramOf(static_cast<pid_t>(own_.processId)); }

LocalBus::~LocalBus() {
  // The last started stops first.
  while (!participants_.empty()) {
    // The participant's library is freed only when this unique_ptr leaves scope. That happens
    // after its stop function has run and its handle has been closed, so none of its code runs
    // once it is unloaded.
    const std::unique_ptr<Participant> participant = std::move(participants_.back());
    participants_.pop_back();
    participant->stop();
    CloseHandleOf(participant->handle);
  }
}

void LocalBus::StartParticipants() {
  // Participants are kept only once they have started, so when none started, a later call tries
  // the whole list again.
  if (!participants_.empty()) return;
  for (const auto& [name, path] : ListedParticipants()) {
    auto participant = std::make_unique<Participant>();
    participant->library.reset(LoadLibraryW(path.c_str()));
    if (!participant->library) {
      Note(name, "cannot be loaded, error " + std::to_string(GetLastError()));
      continue;
    }
    const auto start =
        reinterpret_cast<ParticipantStartFn>(GetProcAddress(participant->library.get(), "BusParticipantStart"));
    participant->stop =
        reinterpret_cast<ParticipantStopFn>(GetProcAddress(participant->library.get(), "BusParticipantStop"));
    if (start == nullptr || participant->stop == nullptr) {
      Note(name, "is not a participant");
      continue;
    }
    // Stamped as the bus's host, the participant named.
    participant->handle = OpenRouterHandle(
        router_, nullptr, Sender{kStampedHost, ParticipantProgram(name), own_.processId, own_.userId});
    if (const DWORD status = start(&BusFunctions(), participant->handle); status != kSuccess) {
      Note(name, "did not start, status " + std::to_string(status));
      CloseHandleOf(participant->handle);
      continue;
    }
    participants_.push_back(std::move(participant));
  }
}

namespace {

struct ProcessBusState {
  std::atomic<LocalBus*> broker{nullptr};
  std::mutex lock;
  std::weak_ptr<LocalBus> inProcess;
};

ProcessBusState& State() {
  static plat::NoDestructor<ProcessBusState> state;
  return state.get();
}

bool InProcessMode() {
  const char* mode = std::getenv("PTX_MESSAGEBUS");
  return mode != nullptr && std::strcmp(mode, "in-process") == 0;
}

}  // namespace

void SetProcessBus(LocalBus* bus) { State().broker.store(bus); }

ProcessBusRef AcquireProcessBus() {
  ProcessBusState& state = State();
  // The broker's bus is used as it is, with nothing to keep alive.
  if (LocalBus* broker = state.broker.load()) return {broker, nullptr};
  if (!InProcessMode()) return {};
  std::shared_ptr<LocalBus> bus;
  bool made = false;
  {
    std::lock_guard guard(state.lock);
    // inProcess is a weak_ptr, so once every handle has let go the bus is destroyed, and the next
    // Open makes a new one.
    bus = state.inProcess.lock();
    if (!bus) {
      bus = std::make_shared<LocalBus>();
      state.inProcess = bus;
      made = true;
    }
  }
  // Without the lock: a participant may open handles of its own while it starts.
  if (made) bus->StartParticipants();
  return {bus.get(), bus};
}

}  // namespace msgbus
