// The settings stream cipher: an RC4 key schedule and keystream combined with a
// feedback byte that accumulates the plaintext, applied in one or more rounds per byte.
// One object enciphers or deciphers one buffer from its start; a change in one plaintext
// byte changes every later ciphertext byte.
#pragma once

#include <windows.h>

#include <array>
#include <vector>

// The keys in use, ASCII GUID texts in braces.
// Selected when a caller passes no key or a length of 0 or less.
inline constexpr char kSettingsCipherDefaultKey[] = "{F19A62D8-0C3B-4e75-8A4D-93E5B07C2F61}";
// Registry value blobs.
inline constexpr char kRegistryValueKey[] = "{7D2B9E41-6A0C-4f85-B3D7-1E9C5A08F624}";
// Scrambled values of the logging configuration files ("log.ini").
inline constexpr char kLogConfigKey[] = "{C58E3A17-9D04-4b6f-A2E9-71B3F0D8C46A}";
// Enciphered XML files: the schedule takes the terminating zero byte too.
inline constexpr char kXmlFileKey[] = "{E94C0B7A-25D1-4a68-8F3E-6B17C0D9A452}";

inline constexpr int kGuidKeyLength = 38;
inline constexpr int kXmlFileKeyLength = 39;

class CSettingsCipher {
 public:
  // A null key or a length of 0 or less selects the default key; rounds below 1 give 1.
  // The first keystream byte becomes the initial feedback byte.
  CSettingsCipher(const char* key, int keyLength, int rounds);
  CSettingsCipher(const CSettingsCipher&) = delete;
  CSettingsCipher& operator=(const CSettingsCipher&) = delete;

  // The key schedule; nothing happens for a null key or a length of 0 or less.
  void SetKey(const char* key, int keyLength);
  // 0 until a key schedule has run.
  BYTE NextKeyByte();

  // 1, or 0 when in or out is null or n is 0. `in` and `out` may be the same buffer.
  int Encipher(const BYTE* in, BYTE* out, DWORD n);
  // 1, or 0 when in or out is null, n is 0 or the scratch for the rounds is missing.
  int Decipher(const BYTE* in, BYTE* out, DWORD n);

 private:
  class KeyStream;
  // Encipher or Decipher with one round and a key (n > 0).
  void OneRound(const BYTE* in, BYTE* out, DWORD n, bool encipher);

  // Keystream pairs of one deciphered byte: in the object up to this many rounds.
  static constexpr int kInlineRounds = 5;

  BYTE* XScratch();
  BYTE* YScratch();

  BYTE keyed_ = 0;
  std::array<BYTE, 256> state_{};
  BYTE i_ = 0;
  BYTE j_ = 0;
  int rounds_ = 1;
  std::array<BYTE, 2 * kInlineRounds> inlineScratch_{};
  // x pairs then y pairs, for more rounds than fit in the object; empty when that
  // allocation failed.
  std::vector<BYTE> heapScratch_;
  BYTE feedback_ = 0;
};
