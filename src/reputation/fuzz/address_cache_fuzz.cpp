// The address cache file "ptxaddr.dat", read the way the engine's reputation client reads
// it: the file image, its deciphered body, the XML and each entry. Whatever it holds, the
// cache keeps at most its limit, one entry per endpoint, none expired; what was read saves
// (with one verdict more) and reads back whole.
#include "reputation/solvique.h"

#include "shared/net/fire_address.h"

#include "data_file_input.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using ptxfuzz::Check;

// A client whose verdicts the harness may add (the way ratings add them), so that a save
// writes what was read.
class FuzzedClient : public CSolvique {
 public:
  FuzzedClient() : CSolvique(nullptr) {}
  using CSolvique::CacheVerdict;
};

std::vector<SolviqueCacheEntry> Entries(CSolvique& client) {
  std::vector<SolviqueCacheEntry> entries;
  client.GetCachedAddresses(entries, CSolvique::kMaxCacheEntries + 1);
  return entries;
}

// The cache's entries hold together: within the limit, one per endpoint, alive.
void CheckEntries(const std::vector<SolviqueCacheEntry>& entries) {
  Check(entries.size() <= CSolvique::kMaxCacheEntries);
  const LONGLONG now = SolviqueNow();
  std::set<std::tuple<DWORD, std::u16string, USHORT, BYTE, BYTE>> endpoints;
  for (const auto& entry : entries) {
    Check(entry.expiration > now - 60);  // a minute's slack for a slow run
    Check(endpoints.emplace(entry.address.version, FireAddressToString(&entry.address), entry.port, entry.inbound,
                            entry.protocol)
              .second);
  }
}

}  // namespace

// The input is the file (see data_file_input.h).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ptxfuzz::MachineRootForRun("ptx-address-cache-fuzz");
  const std::u16string path = CSolvique::GetCacheFilePath();
  if (!ptxfuzz::WriteDataFile(path, data, size)) return 0;
  std::vector<SolviqueCacheEntry> kept;
  {
    FuzzedClient client;
    if (FAILED(client.Read(path.c_str()))) {
      Check(client.GetCacheSize() == 0);
      return 0;
    }
    CheckEntries(Entries(client));
    // One verdict more (a change to save), then saved for the next client.
    client.CacheVerdict(MakeFireAddress(6, {0x20, 0x01, 0x0d, 0xb8, 0xf0, 0x22}), 4242, 0, 6, FW_ACTION_ALLOW);
    kept = Entries(client);
    CheckEntries(kept);
    Check(SUCCEEDED(client.Save()));
  }
  FuzzedClient again;
  Check(SUCCEEDED(again.Read(path.c_str())));
  const auto back = Entries(again);
  CheckEntries(back);
  // All that was kept, but for entries that expired meanwhile.
  const LONGLONG later = SolviqueNow() + 60;
  std::size_t lasting = 0;
  for (const auto& entry : kept) lasting += entry.expiration > later ? 1 : 0;
  Check(back.size() <= kept.size() && back.size() >= lasting);
  return 0;
}
