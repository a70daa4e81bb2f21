// Any bytes read as a registry hive file: what holds together is kept, descriptors are
// read only within their own bytes, and the tree that was read writes out as a hive that
// reads back the same (damage and all: a kept descriptor that does not hold together is
// the only damage a written hive may show).
#include "registry/registry_text.h"
#include "security/security_descriptor.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using ptxfuzz::Check;

// Every key's descriptor: one that reads whole reads back whole once written again.
void CheckDescriptors(const plat::reg::Key& root) {
  std::vector<const plat::reg::Key*> pending{&root};
  while (!pending.empty()) {
    const auto* key = pending.back();
    pending.pop_back();
    if (!key->security.empty()) {
      if (const auto parts = plat::detail::ReadSelfRelative(key->security)) {
        const auto again = plat::detail::ReadSelfRelative(plat::detail::WriteSelfRelative(*parts));
        Check(again.has_value() && again->owner == parts->owner && again->group == parts->group &&
              again->dacl == parts->dacl && again->sacl == parts->sacl && again->control == parts->control);
      }
    }
    for (const auto& [name, child] : key->SubKeys()) pending.push_back(child.get());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = plat::reg::ReadHive(text);
  Check(read.root != nullptr);
  CheckDescriptors(*read.root);

  const std::string written = plat::reg::WriteHive(*read.root, "HKEY_FUZZ", "fuzz");
  const auto again = plat::reg::ReadHive(written);
  for (const auto& damage : again.damage) Check(damage.what == "a security descriptor that does not hold together");
  Check(plat::reg::WriteHive(*again.root, "HKEY_FUZZ", "fuzz") == written);
  return 0;
}
