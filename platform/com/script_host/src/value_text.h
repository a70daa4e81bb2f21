// How the script host prints a value: numbers in decimal (a 32-bit one of five hexadecimal
// digits or more also in hexadecimal, as HRESULTs and result codes are read), texts in
// double quotes, true and false, empty, null, nothing (no object), an object as
// "[object <its type's name>]", a script object as {name: value, ...}, an array as
// [a, b, ...] (at most kShownElements elements), any other value as its text.
#pragma once

#include <oaidl.h>

#include <string>

namespace scripthost {

inline constexpr std::size_t kShownElements = 100;

std::string ValueText(const VARIANT& value);

}  // namespace scripthost
