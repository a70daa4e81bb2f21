// The page codec of the event logs: each 1024-byte database page is enciphered on its own
// with AES-256 in CBC mode from a zero initialisation vector, so equal pages give equal
// ciphertext and pages can be read and written in any order. The key is 64 hexadecimal
// digits; a codec keeps one key schedule per direction for the life of its database.
#pragma once

#include "engine/eventlog/aes_api.h"

#include <windows.h>

#include <mutex>
#include <string>

inline constexpr DWORD kEventLogPageSize = 1024;

class CPageCodec {
 public:
  // `keyText`: 64 hexadecimal digits. Valid() tells whether they were.
  explicit CPageCodec(const std::string& keyText);
  CPageCodec(const CPageCodec&) = delete;
  CPageCodec& operator=(const CPageCodec&) = delete;

  bool Valid() const { return m_valid; }
  // One page of kEventLogPageSize bytes; `out` may be `in`. False when the cipher failed.
  bool EncryptPage(const BYTE* in, BYTE* out);
  bool DecryptPage(const BYTE* in, BYTE* out);

 private:
  friend int SqlitePageDecrypt(CPageCodec& codec, const BYTE* scratch, BYTE* page);
  friend int SqlitePageEncrypt(CPageCodec& codec, const BYTE* page, BYTE* scratch);

  std::mutex m_lock;  // the key instances' contexts
  keyInstance m_encryptKey;
  keyInstance m_decryptKey;
  bool m_valid = false;
};

// The pager's two hooks: the page in `scratch` deciphered into `page`, and `page`
// enciphered into `scratch`. Both return the bits processed (8192) or an error result.
int SqlitePageDecrypt(CPageCodec& codec, const BYTE* scratch, BYTE* page);
int SqlitePageEncrypt(CPageCodec& codec, const BYTE* page, BYTE* scratch);
