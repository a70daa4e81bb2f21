/*
 * Parses the payload once, at construction, and records whether parsing succeeded.
 */
#include "module/requests/request.h"

namespace Tavin {

Request::Request(const std::u16string& payload) { m_parsed = parse(payload); }

Request::~Request() = default;

}  // namespace Tavin
