// The answer payloads of the alert server's alerts: a flat JSON object of text members.
#pragma once

#include <string>
#include <vector>

// Appends name and value of every member of the object `text`, in document order, to
// `pairs`; false (logged) when the text is no JSON object. Values that are not texts are
// given as their JSON text.
bool ExtractJSONPayload(const std::u16string& text, std::vector<std::u16string>& pairs);
