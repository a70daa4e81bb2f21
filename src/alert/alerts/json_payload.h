// The answer payloads of the alert server's alerts: a flat JSON object of text members.
#pragma once

#include <string>
#include <vector>

// Appends name and value of every member of the object `text`, in document order, to
// `pairs`; false (logged) when the text is no JSON object or the bounded reader refuses it
// (nesting past 128 levels, a raw U+0000, an escaped half of a surrogate pair alone).
// Values that are not texts are given as their JSON text.
bool ExtractJSONPayload(const std::u16string& text, std::vector<std::u16string>& pairs);
