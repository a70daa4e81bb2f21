/*
 * Runs whole pages through the AES interface. The constructor builds one key schedule per
 * direction from the key text. The two hooks each run one page through a fresh CBC cipher instance
 * under the codec's mutex. EncryptPage and DecryptPage succeed only when a hook reports all 8192
 * page bits processed.
 */
#include "engine/eventlog/page_codec.h"

namespace {

// 1024 bytes are 8192 bits, the length the block calls take and return on success.
constexpr int kPageBits = static_cast<int>(kEventLogPageSize) * 8;

int RunPage(keyInstance& key, const BYTE* in, BYTE* out, bool encrypt) {
  cipherInstance cipher;
  // A new cipher instance per page restarts the CBC chain, so no page depends on another.
  const int init = cipherInit(&cipher, MODE_CBC, nullptr);
  if (init != TRUE) return init;
  return encrypt ? blockEncrypt(&cipher, &key, in, kPageBits, out) : blockDecrypt(&cipher, &key, in, kPageBits, out);
}

}  // namespace

CPageCodec::CPageCodec(const std::string& keyText) {
  // A key of the wrong length never reaches makeKey, and m_valid needs both schedules built.
  m_valid = keyText.size() == 64 && makeKey(&m_encryptKey, DIR_ENCRYPT, 256, keyText.c_str()) == TRUE &&
            makeKey(&m_decryptKey, DIR_DECRYPT, 256, keyText.c_str()) == TRUE;
}

bool CPageCodec::EncryptPage(const BYTE* in, BYTE* out) { return SqlitePageEncrypt(*this, in, out) == kPageBits; }

bool CPageCodec::DecryptPage(const BYTE* in, BYTE* out) { return SqlitePageDecrypt(*this, in, out) == kPageBits; }

int SqlitePageDecrypt(CPageCodec& codec, const BYTE* scratch, BYTE* page) {
  // An invalid codec returns the key error without taking the lock.
  if (!codec.m_valid) return BAD_KEY_MAT;
  std::lock_guard guard(codec.m_lock);
  return RunPage(codec.m_decryptKey, scratch, page, false);
}

int SqlitePageEncrypt(CPageCodec& codec, const BYTE* page, BYTE* scratch) {
  if (!codec.m_valid) return BAD_KEY_MAT;
  std::lock_guard guard(codec.m_lock);
  return RunPage(codec.m_encryptKey, page, scratch, true);
}
