// The special-address file "ptxsqsa.dat" of the install folder, read the way the engine's
// reputation client reads it: the file image, its deciphered body, the XML and each
// entry. Whatever it holds, what is added are domains, IPv4 ranges or single addresses,
// and IPv6 networks of 1 to 128 bits whose address lies within their mask.
#include "reputation/solvique.h"

#include "shared/net/fire_address.h"

#include "data_file_input.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using ptxfuzz::Check;

}  // namespace

// The input is the file (see data_file_input.h).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ptxfuzz::MachineRootForRun("ptx-special-addresses-fuzz");
  const std::u16string path = CSolvique::GetSpecialAddressFilePath();
  if (!ptxfuzz::WriteDataFile(path, data, size)) return 0;
  CSolvique client(nullptr);
  const std::size_t builtIn = client.SpecialEntries().size();
  const std::size_t builtInDomains = client.SpecialDomains().size();
  if (!client.LoadSpecialAddresses()) {
    Check(client.SpecialEntries().size() == builtIn && client.SpecialDomains().size() == builtInDomains);
    return 0;
  }
  const auto& entries = client.SpecialEntries();
  for (std::size_t i = builtIn; i < entries.size(); ++i) {
    const SolviqueSpecialEntry& entry = entries[i];
    if (entry.start.version == kFireAddressV4) {
      Check(entry.flagOrPrefix <= 1);
      continue;
    }
    Check(entry.flagOrPrefix >= 1 && entry.flagOrPrefix <= 128);
    for (int byte = 0; byte < 16; ++byte)
      Check((entry.start.address[byte] & ~entry.endOrMask.address[byte]) == 0);
    Check(client.IsSpecialAddress(entry.start));
  }
  for (std::size_t i = builtInDomains; i < client.SpecialDomains().size(); ++i)
    Check(!client.SpecialDomains()[i].empty());
  return 0;
}
