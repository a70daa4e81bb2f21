// Texts of the product's localisation library by string id.
#pragma once

#include <windows.h>

#include <string>

// The string `id` of the localisation library, through one process-wide loader made on
// the first request; empty when the library or the string is missing.
std::u16string LoadLocalizedString(UINT id);
// The same into `text`.
void LoadLocalizedStringTo(UINT id, std::u16string& text);
// The string `id` in `language` (0: language-neutral) through the same loader.
std::u16string LoadLocalizedString(UINT id, LANGID language);

// Tests only: drops the process-wide loader (freeing the library), so that the next
// request loads it anew.
void ResetLocalizedStringsForTesting();
