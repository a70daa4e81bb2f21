// The field names of the settings manager's request and reply documents, and the sender
// name of every request the client makes (empty: the bus puts the module's file name).
#pragma once

namespace Tavin::settings_fields {

inline constexpr char16_t kName[] = u"name";              // property name of a request or reply item
inline constexpr char16_t kIsPrefix[] = u"isPrefix";      // a get or remove item names a prefix
inline constexpr char16_t kProperties[] = u"properties";  // the array of request items
inline constexpr char16_t kResponses[] = u"responses";    // the array of reply items
inline constexpr char16_t kStatus[] = u"status";          // outcome of one reply item
inline constexpr char16_t kValue[] = u"value";            // property value (text)
inline constexpr char16_t kVolatile[] = u"volatile";      // a set item is to be volatile
inline constexpr char16_t kSender[] = u"";                // sender of every request

}  // namespace Tavin::settings_fields
