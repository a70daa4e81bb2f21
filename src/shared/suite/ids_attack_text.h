// The names and descriptions of the intrusion-detection attacks, by attack id, from the
// product's localised strings: one table for every component that shows them.
#pragma once

#include <windows.h>

#include <string>

// Whether `attackId` is in the table. An empty name (an unknown id, or an empty string)
// becomes the id's four bytes, highest first, read as characters of the ANSI code page;
// an empty description becomes the name.
bool GetIdsAttackText(DWORD attackId, std::u16string& name, std::u16string& description);
