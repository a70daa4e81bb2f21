/*
 * Gives the intrusion-detection switch its attribute table, so reading and writing are the shared
 * attribute walk over "id" and "value".
 */
#include "shared/settings/ptx_ids.h"

namespace {

constexpr KnownAttribute kIdsAttributes[] = {Known<&CIDS::id>("id"), Known<&CIDS::value>("value", 1)};
static_assert(IsSortedByName(kIdsAttributes));

}  // namespace

std::span<const KnownAttribute> CIDS::KnownAttributes() const { return kIdsAttributes; }

void CIDS::ReadXml(pugi::xml_node element) { ReadAttributes(element); }

void CIDS::WriteXml(CXmlTextWriter& writer) const { WriteAttributes(writer); }
