/*
 * Implements the Rijndael-style key, cipher and block calls over OpenSSL EVP. makeKey parses the
 * hexadecimal key and clears the key's schedule mode, and cipherInit checks the mode and parses
 * the vector. blockEncrypt and blockDecrypt both go through Process. Process creates the key's EVP
 * context on first use, keeps the schedule while the mode stays, and sets direction and vector
 * from the cipher instance at every call. Padding is off, so only whole 16-byte blocks are
 * processed.
 */
#include "engine/eventlog/aes_api.h"

#include <openssl/evp.h>

#include <cstring>

// The deleter is defined in this file so that keyInstance can hold a unique_ptr to this type while
// it is incomplete in the header.
struct AesCipherContext {
  EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
  ~AesCipherContext() { EVP_CIPHER_CTX_free(evp); }
};

void AesCipherContextDeleter::operator()(AesCipherContext* context) const { delete context; }

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses 2 * `bytes` hexadecimal digits; false at the first other character.
bool ParseHex(const char* text, BYTE* out, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    // Each byte takes two characters, high nibble first; for example "3F" gives 0x3F.
    const int high = HexDigit(text[2 * i]);
    if (high < 0) return false;
    const int low = HexDigit(text[2 * i + 1]);
    if (low < 0) return false;
    out[i] = static_cast<BYTE>(high << 4 | low);
  }
  return true;
}

// Any key length other than 128 or 192 picks the 256-bit cipher; makeKey lets only these three
// lengths through.
const EVP_CIPHER* CipherOf(BYTE mode, int keyLen) {
  switch (mode) {
    case MODE_ECB:
      return keyLen == 128 ? EVP_aes_128_ecb() : keyLen == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case MODE_CBC:
      return keyLen == 128 ? EVP_aes_128_cbc() : keyLen == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case MODE_CFB1:
      return keyLen == 128 ? EVP_aes_128_cfb1() : keyLen == 192 ? EVP_aes_192_cfb1() : EVP_aes_256_cfb1();
    default:
      return nullptr;
  }
}

int Process(cipherInstance* cipher, keyInstance* key, const BYTE* input, int inputLen, BYTE* out, bool encrypt) {
  if (cipher == nullptr || key == nullptr || key->keyLen == 0) return BAD_CIPHER_STATE;
  // CFB-1 runs the forward cipher in both directions, so either key serves it.
  if (cipher->mode != MODE_CFB1 && key->direction != (encrypt ? DIR_ENCRYPT : DIR_DECRYPT)) return BAD_CIPHER_STATE;
  const EVP_CIPHER* type = CipherOf(cipher->mode, key->keyLen);
  if (type == nullptr) return BAD_CIPHER_STATE;
  // Empty input, or fewer than 128 bits, answers 0 bits rather than an error. For example, an
  // inputLen of 300 gives 2 blocks, 32 bytes, and answers 256; the remaining bits are left alone.
  if (input == nullptr || inputLen <= 0) return 0;
  const int blocks = inputLen / BITSPERBLOCK;
  if (blocks == 0) return 0;
  if (key->context == nullptr) key->context.reset(new AesCipherContext());
  EVP_CIPHER_CTX* evp = key->context->evp;
  if (evp == nullptr) return BAD_OTHER;
  const int enc = encrypt ? 1 : 0;
  int ok = 0;
  // A first call (contextMode 0) or a change of mode needs the full init with cipher and key. A
  // failed init resets contextMode to 0, so the next call tries the full init again.
  if (key->contextMode != cipher->mode) {
    ok = EVP_CipherInit_ex(evp, type, nullptr, key->key, cipher->IV, enc);
    key->contextMode = ok == 1 ? cipher->mode : 0;
  } else {
    // The key schedule stays; only the direction and the chaining value are set again.
    ok = EVP_CipherInit_ex(evp, nullptr, nullptr, nullptr, cipher->IV, enc);
  }
  if (ok != 1) return BAD_OTHER;
  EVP_CIPHER_CTX_set_padding(evp, 0);
  int written = 0;
  // Any count other than all the bytes fed is treated as a failure.
  if (EVP_CipherUpdate(evp, out, &written, input, blocks * 16) != 1 || written != blocks * 16) return BAD_OTHER;
  return blocks * BITSPERBLOCK;
}

}  // namespace

int makeKey(keyInstance* key, BYTE direction, int keyLen, const char* keyMaterial) {
  if (key == nullptr) return BAD_KEY_INSTANCE;
  if (direction != DIR_ENCRYPT && direction != DIR_DECRYPT) return BAD_KEY_DIR;
  if (keyLen != 128 && keyLen != 192 && keyLen != 256) return BAD_KEY_MAT;
  // The whole buffer is copied into key->key, so a key shorter than 256 bits leaves the tail of
  // key->key zeroed.
  BYTE parsed[MAX_KEY_SIZE / 2] = {};
  if (keyMaterial != nullptr && !ParseHex(keyMaterial, parsed, keyLen / 8)) return BAD_KEY_MAT;
  key->direction = direction;
  key->keyLen = keyLen;
  std::memcpy(key->key, parsed, sizeof key->key);
  key->contextMode = 0;  // a new key: the schedule is made again
  return TRUE;
}

int cipherInit(cipherInstance* cipher, BYTE mode, const char* IV) {
  if (cipher == nullptr) return BAD_CIPHER_INSTANCE;
  if (mode != MODE_ECB && mode != MODE_CBC && mode != MODE_CFB1) return BAD_CIPHER_MODE;
  BYTE iv[MAX_IV_SIZE] = {};
  // A bad vector returns BAD_CIPHER_INSTANCE and leaves the cipher instance unchanged.
  if (IV != nullptr && !ParseHex(IV, iv, MAX_IV_SIZE)) return BAD_CIPHER_INSTANCE;
  cipher->mode = mode;
  std::memcpy(cipher->IV, iv, sizeof iv);
  return TRUE;
}

int blockEncrypt(cipherInstance* cipher, keyInstance* key, const BYTE* input, int inputLen, BYTE* outBuffer) {
  return Process(cipher, key, input, inputLen, outBuffer, true);
}

int blockDecrypt(cipherInstance* cipher, keyInstance* key, const BYTE* input, int inputLen, BYTE* outBuffer) {
  return Process(cipher, key, input, inputLen, outBuffer, false);
}
