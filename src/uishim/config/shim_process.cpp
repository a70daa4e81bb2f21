#include "uishim/config/shim_process.h"

#include <atomic>

namespace uishim {
namespace {

std::atomic<bool> guestProcess{false};
std::atomic<long> liveObjects{0};

}  // namespace

void SetGuestProcess(bool guest) { guestProcess.store(guest, std::memory_order_relaxed); }
bool IsGuestProcess() { return guestProcess.load(std::memory_order_relaxed); }

void EnterLibraryObject() { ++liveObjects; }
long LeaveLibraryObject() { return --liveObjects; }

}  // namespace uishim
