/*
 * Copies the message name at construction, null taken as empty.
 */
#include "uishim/json/response.h"

namespace Tavin {

Response::Response(const char16_t* name) : m_name(name != nullptr ? name : u"") {}

Response::~Response() = default;

}  // namespace Tavin
