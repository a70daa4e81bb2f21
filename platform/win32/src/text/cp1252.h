// Character tables of the single-byte code pages (private to the platform layer).
#pragma once

namespace plat {

// The UTF-16 unit of a Windows-1252 byte (every byte is defined).
char16_t Cp1252ToWide(unsigned char byte);
// The Windows-1252 byte of a UTF-16 unit, or -1 when the code page lacks it.
int WideToCp1252(char16_t c);
// The best-fit ASCII byte for a letter with a diacritic or a full-width form, or -1.
// `latin1` also fits U+00C0..U+00FF (a 1252 target has those itself).
int BestFitLetter(char16_t c, bool latin1);

}  // namespace plat
