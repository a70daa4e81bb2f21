/*
 * Records in a process-wide atomic flag that InitCommonControls has run, and
 * CommonControlsInitialized reads that flag back.
 */
#include <commctrl.h>

#include <atomic>

namespace {

std::atomic<bool> gInitialized{false};

}  // namespace

void InitCommonControls() { gInitialized = true; }

namespace plat {

bool CommonControlsInitialized() { return gInitialized.load(); }

}  // namespace plat
