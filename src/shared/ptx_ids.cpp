/*
 * Binds an IDS rule's id and value to its element's "id" and "value" attributes, for both reading
 * and writing.
 */
#include "shared/ptx_ids.h"

namespace {

constexpr AttributeField<CIDS, DWORD> kFields[] = {{u"id", &CIDS::id, 0}, {u"value", &CIDS::value, 1}};

}  // namespace

void CIDS::ReadXml(IXMLDOMNode* element) {
  ReadAttributes(element);
  ReadFields(*this, kFields);
}

void CIDS::WriteXml() { WriteFields(*this, kFields); }
