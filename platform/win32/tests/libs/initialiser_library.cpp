// A shared library whose initialiser makes an event of the platform, as a library that
// keeps a static event does. With PTX_INITIALISER_PIPES="<tell> <go>" set, the initialiser
// first writes a byte to the descriptor <tell> and waits (at most 20 s) for a byte on
// <go>: the loader holds its lock all that time, as it does while any library's
// initialisers run.
#include <windows.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool gEventMade = false;

void AwaitGo() {
  const char* pipes = std::getenv("PTX_INITIALISER_PIPES");
  int tell = -1, go = -1;
  if (pipes == nullptr || std::sscanf(pipes, "%d %d", &tell, &go) != 2) return;
  char byte = 1;
  if (::write(tell, &byte, 1) != 1) return;
  pollfd ready{go, POLLIN, 0};
  if (::poll(&ready, 1, 20000) == 1) static_cast<void>(::read(go, &byte, 1));
}

struct Initialiser {
  Initialiser() {
    AwaitGo();
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gEventMade = event != nullptr;
    if (event != nullptr) CloseHandle(event);
  }
};
const Initialiser initialiser;

}  // namespace

extern "C" __attribute__((visibility("default"))) int EventMade() { return gEventMade ? 1 : 0; }
