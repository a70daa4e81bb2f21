// AES (FIPS-197) behind the block-cipher interface of the public-domain Rijndael reference
// code (its API layer of version 3.0): a key instance made from hexadecimal key text for
// one direction, a cipher instance with its mode and initialisation vector, and block
// calls that process whole 128-bit blocks and answer the number of bits processed. The
// cipher itself is OpenSSL's EVP; a key instance keeps its key schedule between calls, and
// every call starts its chaining from the cipher instance's vector.
#pragma once

#include <windows.h>

#include <memory>

inline constexpr BYTE DIR_ENCRYPT = 0;
inline constexpr BYTE DIR_DECRYPT = 1;
inline constexpr BYTE MODE_ECB = 1;
inline constexpr BYTE MODE_CBC = 2;
inline constexpr BYTE MODE_CFB1 = 3;
inline constexpr int BITSPERBLOCK = 128;

// Error results.
inline constexpr int BAD_KEY_DIR = -1;
inline constexpr int BAD_KEY_MAT = -2;
inline constexpr int BAD_KEY_INSTANCE = -3;
inline constexpr int BAD_CIPHER_MODE = -4;
inline constexpr int BAD_CIPHER_STATE = -5;
inline constexpr int BAD_BLOCK_LENGTH = -6;
inline constexpr int BAD_CIPHER_INSTANCE = -7;
inline constexpr int BAD_DATA = -8;
inline constexpr int BAD_OTHER = -9;

inline constexpr int MAX_KEY_SIZE = 64;  // hexadecimal characters of the longest key
inline constexpr int MAX_IV_SIZE = 16;   // bytes

struct AesCipherContext;  // the EVP context of a key instance
struct AesCipherContextDeleter {
  void operator()(AesCipherContext* context) const;
};

struct keyInstance {
  BYTE direction = DIR_ENCRYPT;
  int keyLen = 0;  // bits
  BYTE key[MAX_KEY_SIZE / 2] = {};
  // The key schedule, made at the first block call and kept for its mode.
  std::unique_ptr<AesCipherContext, AesCipherContextDeleter> context;
  BYTE contextMode = 0;
};

struct cipherInstance {
  BYTE mode = 0;
  BYTE IV[MAX_IV_SIZE] = {};
};

// `direction` DIR_ENCRYPT or DIR_DECRYPT, `keyLen` 128, 192 or 256, `keyMaterial` keyLen/4
// hexadecimal digits (either letter case). TRUE (1) or an error result.
int makeKey(keyInstance* key, BYTE direction, int keyLen, const char* keyMaterial);
// `mode` MODE_ECB, MODE_CBC or MODE_CFB1; `IV` 32 hexadecimal digits, or null for zero.
int cipherInit(cipherInstance* cipher, BYTE mode, const char* IV);
// Process inputLen / 128 whole blocks of `input` into `outBuffer` (which may be `input`
// itself); the number of bits processed, or an error result.
int blockEncrypt(cipherInstance* cipher, keyInstance* key, const BYTE* input, int inputLen, BYTE* outBuffer);
int blockDecrypt(cipherInstance* cipher, keyInstance* key, const BYTE* input, int inputLen, BYTE* outBuffer);
