/*
 * Implements the settings cipher on an RC4 permutation held in the object. The constructor sizes
 * the decipher scratch, runs the key schedule and draws the first keystream byte as feedback.
 * Encipher and Decipher then use two keystream bytes per round for each byte, and they carry the
 * indices and the feedback across calls, so a buffer split into pieces gives the same output as
 * one call. One round with a key takes OneRound; other cases take the general loops through
 * KeyStream.
 */
#include "shared/crypto/settings_cipher.h"

#include <cstddef>
#include <new>
#include <utility>

CSettingsCipher::CSettingsCipher(const char* key, int keyLength, int rounds) : rounds_(rounds > 1 ? rounds : 1) {
  if (rounds_ > kInlineRounds) {
    try {
      // Decipher needs two keystream bytes per round: 8 rounds take 16 bytes, x at 0 to 7 and y at
      // 8 to 15.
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
  // Uses up the first keystream byte, so the data starts at the second.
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
    // The key repeats: with a length of 38, position 40 uses key byte 2.
    k = (k + 1) % keyLength;
  }
  i_ = 0;
  j_ = 0;
  keyed_ = 1;
}

namespace {

// One keystream byte of a keyed state (the schedule's permutation and its indices).
inline BYTE NextOf(BYTE* __restrict s, BYTE& i, BYTE& j) {
  i = static_cast<BYTE>(i + 1);
  const BYTE si = s[i];
  j = static_cast<BYTE>(j + si);
  const BYTE sj = s[j];
  s[i] = sj;
  s[j] = si;
  return s[static_cast<BYTE>(si + sj)];
}

}  // namespace

// The keystream with its indices in locals: the bytes written out may alias anything, so
// members would be reloaded after every write.
class CSettingsCipher::KeyStream {
 public:
  explicit KeyStream(CSettingsCipher& cipher)
      : cipher_(cipher), keyed_(cipher.keyed_ != 0), s_(cipher.state_.data()), i_(cipher.i_), j_(cipher.j_) {}
  // Writes the advanced indices back, so each KeyStream continues where the last one stopped.
  ~KeyStream() {
    cipher_.i_ = i_;
    cipher_.j_ = j_;
  }
  KeyStream(const KeyStream&) = delete;
  KeyStream& operator=(const KeyStream&) = delete;

  BYTE Next() { return keyed_ ? NextOf(s_, i_, j_) : 0; }

 private:
  CSettingsCipher& cipher_;
  const bool keyed_;
  BYTE* s_;
  BYTE i_;
  BYTE j_;
};

BYTE CSettingsCipher::NextKeyByte() { return KeyStream(*this).Next(); }

// One round with a key, the files' case: the state is reached through a pointer that
// nothing else writes, so the bytes written out do not make the compiler load it again.
void CSettingsCipher::OneRound(const BYTE* in, BYTE* out, DWORD n, bool encipher) {
  BYTE* __restrict s = state_.data();
  BYTE i = i_;
  BYTE j = j_;
  BYTE feedback = feedback_;
  if (encipher) {
    for (DWORD k = 0; k < n; ++k) {
      feedback ^= in[k];
      const BYTE first = NextOf(s, i, j);
      // With feedback 0x10, plaintext 0x05 and keystream 0x20 then 0x03, the feedback becomes 0x15
      // and the output is (0x20 ^ 0x15) + 0x03 = 0x38.
      out[k] = static_cast<BYTE>((first ^ feedback) + NextOf(s, i, j));
    }
  } else {
    for (DWORD k = 0; k < n; ++k) {
      const BYTE x0 = NextOf(s, i, j);
      const BYTE y0 = NextOf(s, i, j);
      // Reverses it: (0x38 - 0x03) ^ 0x20 ^ 0x10 gives 0x05 back, which then goes into the
      // feedback just as enciphering did.
      const BYTE p = static_cast<BYTE>(static_cast<BYTE>(in[k] - y0) ^ x0 ^ feedback);
      out[k] = p;
      feedback ^= p;
    }
  }
  i_ = i;
  j_ = j;
  feedback_ = feedback;
}

int CSettingsCipher::Encipher(const BYTE* in, BYTE* out, DWORD n) {
  if (in == nullptr || out == nullptr || n == 0) return 0;
  if (rounds_ == 1 && keyed_ != 0) {
    OneRound(in, out, n, true);
    return 1;
  }
  KeyStream key(*this);
  BYTE feedback = feedback_;
  for (DWORD k = 0; k < n; ++k) {
    feedback ^= in[k];
    BYTE c = static_cast<BYTE>(key.Next() ^ feedback);
    c = static_cast<BYTE>(c + key.Next());
    for (int round = 1; round < rounds_; ++round) {
      c ^= key.Next();
      c = static_cast<BYTE>(c + key.Next());
    }
    out[k] = c;
  }
  feedback_ = feedback;
  return 1;
}

int CSettingsCipher::Decipher(const BYTE* in, BYTE* out, DWORD n) {
  BYTE* x = XScratch();
  BYTE* y = YScratch();
  // The scratch check comes before any keystream is drawn, so a refusal leaves the state
  // untouched.
  if (in == nullptr || out == nullptr || n == 0 || x == nullptr) return 0;
  if (rounds_ == 1 && keyed_ != 0) {
    OneRound(in, out, n, false);
    return 1;
  }
  KeyStream key(*this);
  BYTE feedback = feedback_;
  for (DWORD k = 0; k < n; ++k) {
    BYTE c = in[k];
    BYTE x0;
    BYTE y0;
    if (rounds_ == 1) {  // the files' case, without the scratch
      x0 = key.Next();
      y0 = key.Next();
    } else {
      // Draws all pairs first, in the order Encipher used them, then undoes the rounds from the
      // last down to 1; round 0 and the feedback are left to the shared step.
      for (int t = 0; t < rounds_; ++t) {
        x[t] = key.Next();
        y[t] = key.Next();
      }
      for (int t = rounds_ - 1; t >= 1; --t) c = static_cast<BYTE>(static_cast<BYTE>(c - y[t]) ^ x[t]);
      x0 = x[0];
      y0 = y[0];
    }
    const BYTE p = static_cast<BYTE>(static_cast<BYTE>(c - y0) ^ x0 ^ feedback);
    out[k] = p;
    feedback ^= p;
  }
  feedback_ = feedback;
  return 1;
}

BYTE* CSettingsCipher::XScratch() {
  if (rounds_ <= kInlineRounds) return inlineScratch_.data();
  return heapScratch_.empty() ? nullptr : heapScratch_.data();
}

BYTE* CSettingsCipher::YScratch() {
  BYTE* x = XScratch();
  // With 3 rounds the inline array serves: x at 0 to 2, y at 3 to 5.
  return x == nullptr ? nullptr : x + rounds_;
}
