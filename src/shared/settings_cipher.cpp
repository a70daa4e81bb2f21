/*
 * Enciphers and deciphers bytes with an RC4 key schedule and keystream, chained through a feedback
 * byte that absorbs each plaintext byte. Each data byte consumes two keystream bytes per round.
 * Both sides therefore need the same key and round count, a fresh object, and the bytes in the
 * same order.
 */
#include "shared/settings_cipher.h"

#include <cstddef>
#include <new>
#include <utility>

// Rounds below 1 become 1. Decipher needs 2 * rounds scratch bytes, which come from the heap only
// above kInlineRounds.
CSettingsCipher::CSettingsCipher(const char* key, int keyLength, int rounds) : rounds_(rounds > 1 ? rounds : 1) {
  if (rounds_ > kInlineRounds) {
    try {
      heapScratch_.resize(2 * static_cast<std::size_t>(rounds_));
    } catch (const std::bad_alloc&) {
      heapScratch_.clear();  // Decipher refuses to run without its scratch.
    }
  }
  if (key == nullptr || keyLength <= 0) {
    key = kSettingsCipherDefaultKey;
    keyLength = kGuidKeyLength;
  }
  SetKey(key, keyLength);
  // The first keystream byte seeds the feedback, so no data byte uses it.
  feedback_ = NextKeyByte();
}

void CSettingsCipher::SetKey(const char* key, int keyLength) {
  if (key == nullptr || keyLength <= 0) return;
  for (int x = 0; x < 256; ++x) state_[x] = static_cast<BYTE>(x);
  BYTE j = 0;
  int k = 0;
  for (int x = 0; x < 256; ++x) {
    j = static_cast<BYTE>(j + state_[x] + static_cast<BYTE>(key[k]));
    std::swap(state_[x], state_[j]);
    k = (k + 1) % keyLength;
  }
  i_ = 0;
  j_ = 0;
  keyed_ = 1;
}

BYTE CSettingsCipher::NextKeyByte() {
  if (!keyed_) return 0;
  i_ = static_cast<BYTE>(i_ + 1);
  j_ = static_cast<BYTE>(j_ + state_[i_]);
  std::swap(state_[i_], state_[j_]);
  return state_[static_cast<BYTE>(state_[i_] + state_[j_])];
}

int CSettingsCipher::Encipher(const BYTE* in, BYTE* out, DWORD n) {
  if (in == nullptr || out == nullptr || n == 0) return 0;
  for (DWORD k = 0; k < n; ++k) {
    // The feedback becomes the running XOR of all plaintext so far, so each output byte depends on
    // every earlier input byte.
    feedback_ ^= in[k];
    BYTE c = static_cast<BYTE>(NextKeyByte() ^ feedback_);
    c = static_cast<BYTE>(c + NextKeyByte());
    for (int round = 1; round < rounds_; ++round) {
      c ^= NextKeyByte();
      c = static_cast<BYTE>(c + NextKeyByte());
    }
    out[k] = c;
  }
  return 1;
}

int CSettingsCipher::Decipher(const BYTE* in, BYTE* out, DWORD n) {
  BYTE* x = XScratch();
  BYTE* y = YScratch();
  if (in == nullptr || out == nullptr || n == 0 || x == nullptr) return 0;
  for (DWORD k = 0; k < n; ++k) {
    // Keystream bytes are drawn in the order Encipher used them: for each round, the XOR byte and
    // then the added byte.
    for (int t = 0; t < rounds_; ++t) {
      x[t] = NextKeyByte();
      y[t] = NextKeyByte();
    }
    BYTE c = in[k];
    // Rounds are undone last first: subtract the added byte, then XOR. Round 0 also XORs out the
    // old feedback, which yields the plaintext.
    for (int t = rounds_ - 1; t >= 1; --t) c = static_cast<BYTE>(static_cast<BYTE>(c - y[t]) ^ x[t]);
    const BYTE p = static_cast<BYTE>(static_cast<BYTE>(c - y[0]) ^ x[0] ^ feedback_);
    out[k] = p;
    feedback_ ^= p;
  }
  return 1;
}

BYTE* CSettingsCipher::XScratch() {
  if (rounds_ <= kInlineRounds) return inlineScratch_.data();
  return heapScratch_.empty() ? nullptr : heapScratch_.data();
}

BYTE* CSettingsCipher::YScratch() {
  BYTE* x = XScratch();
  return x == nullptr ? nullptr : x + rounds_;
}
