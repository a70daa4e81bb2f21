/*
 * Tests CSettingsCipher. Per KeystreamIsRc4, its key schedule yields the RC4 keystream, and
 * Encipher and Decipher take a number of rounds. Known outputs pin the registry, default and XML
 * keys, a null key, zero and negative key lengths, and zero and negative rounds. The other tests
 * check that Decipher inverts Encipher, that one object keeps its stream position across calls and
 * in place, that one flipped leading byte changes every later byte, that bad buffers are refused,
 * and that bad keys leave the schedule unchanged.
 */
#include "shared/crypto/settings_cipher.h"

#include "shared/tests/byte_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using ptxtest::Bytes;
using ptxtest::FromHex;
using ptxtest::ToHex;

// A fresh cipher for each call, so every result starts the stream at the key; 1 is the success
// return.
Bytes Encipher(const char* key, int keyLength, int rounds, const Bytes& plain) {
  CSettingsCipher cipher(key, keyLength, rounds);
  Bytes out(plain.size());
  EXPECT_EQ(cipher.Encipher(plain.data(), out.data(), static_cast<DWORD>(plain.size())), 1);
  return out;
}

Bytes Decipher(const char* key, int keyLength, int rounds, const Bytes& enciphered) {
  CSettingsCipher cipher(key, keyLength, rounds);
  Bytes out(enciphered.size());
  EXPECT_EQ(cipher.Decipher(enciphered.data(), out.data(), static_cast<DWORD>(enciphered.size())), 1);
  return out;
}

// Built with no key and then given `key` through SetKey; the bytes come one at a time from
// NextKeyByte.
Bytes Keystream(const char* key, int keyLength, std::size_t n) {
  CSettingsCipher cipher(nullptr, 0, 1);
  cipher.SetKey(key, keyLength);
  Bytes stream;
  for (std::size_t k = 0; k < n; ++k) stream.push_back(cipher.NextKeyByte());
  return stream;
}

// Every byte value, then a run of text.
Bytes SamplePlaintext() {
  Bytes plain;
  for (int v = 0; v < 256; ++v) plain.push_back(static_cast<std::uint8_t>(v));
  for (char c : std::string("<settings version=\"1\"/>")) plain.push_back(static_cast<std::uint8_t>(c));
  return plain;
}

TEST(SettingsCipher, KeystreamIsRc4) {
  // Published RC4 vectors: the keystream XOR the plaintext.
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::size_t n = std::strlen(c.plain);
    Bytes stream = Keystream(c.key, static_cast<int>(std::strlen(c.key)), n);
    // XORing in the plaintext turns the keystream into the published ciphertext; for example, key
    // "Wiki" over "pedia" gives 10 21 bf 04 20.
    for (std::size_t k = 0; k < n; ++k) stream[k] ^= static_cast<std::uint8_t>(c.plain[k]);
    EXPECT_EQ(ToHex(stream), c.cipher);
  }
}

TEST(SettingsCipher, EnciphersToKnownBytes) {
  // Computed by a separate implementation of the algorithm.
  const Bytes plain = ptxtest::AsBytes("Halvex PTX settings");
  const struct {
    const char* name;
    const char* key;
    int keyLength;
    int rounds;
    const char* cipher;
  } cases[] = {
      {"registry, 1 round", kRegistryValueKey, kGuidKeyLength, 1, "6dbeff2f97e5cb8ae44c68156b95ddcb591629"},
      {"registry, 2 rounds", kRegistryValueKey, kGuidKeyLength, 2, "e6236dfc6aacf0a9b09e5306bc6092abc7e49a"},
      {"registry, 6 rounds", kRegistryValueKey, kGuidKeyLength, 6, "0ce82c9f740ad4784dd11eff0a9a90aadfbca0"},
      {"default key", kSettingsCipherDefaultKey, kGuidKeyLength, 1, "775407bd0cc91b4bc9f24ed4391b1fc2289349"},
      {"no key", nullptr, 5, 1, "775407bd0cc91b4bc9f24ed4391b1fc2289349"},
      {"zero length", kXmlFileKey, 0, 1, "775407bd0cc91b4bc9f24ed4391b1fc2289349"},
      {"negative length", kXmlFileKey, -1, 2, "f6e5c0c3798dcea24065e10d76674ffa6f66ca"},
      {"zero rounds", kSettingsCipherDefaultKey, kGuidKeyLength, 0, "775407bd0cc91b4bc9f24ed4391b1fc2289349"},
      {"negative rounds", kSettingsCipherDefaultKey, kGuidKeyLength, -4, "775407bd0cc91b4bc9f24ed4391b1fc2289349"},
      {"XML key with its zero byte", kXmlFileKey, kXmlFileKeyLength, 1, "ff442cc68fc3dbb47e91c6d736d76773b5f922"},
      {"XML key, 6 rounds", kXmlFileKey, kXmlFileKeyLength, 6, "1d1821665a5c3d5bb59259a75d6643d318e09a"},
  };
  // No key, zero length, zero rounds and -4 rounds all give the same bytes as the default key with
  // one round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToHex(Encipher(c.key, c.keyLength, c.rounds, plain)), c.cipher);
    // Deciphering the known bytes must give the plaintext back, so both directions are pinned.
    EXPECT_EQ(Decipher(c.key, c.keyLength, c.rounds, FromHex(c.cipher)), plain);
  }
}

TEST(SettingsCipher, DecipherUndoesEncipher) {
  const Bytes plain = SamplePlaintext();
  // Round counts on both sides of 6, the largest count pinned above.
  for (int rounds : {1, 2, 5, 6, 9}) {
    SCOPED_TRACE(rounds);
    const Bytes enciphered = Encipher(kRegistryValueKey, kGuidKeyLength, rounds, plain);
    EXPECT_NE(enciphered, plain);
    // A second fresh object must give the same bytes, so nothing carries over between objects.
    EXPECT_EQ(Encipher(kRegistryValueKey, kGuidKeyLength, rounds, plain), enciphered) << "fresh objects agree";
    EXPECT_EQ(Decipher(kRegistryValueKey, kGuidKeyLength, rounds, enciphered), plain);
  }
}

TEST(SettingsCipher, OneObjectCarriesTheStreamAcrossCalls) {
  const Bytes plain = SamplePlaintext();
  const Bytes whole = Encipher(kXmlFileKey, kXmlFileKeyLength, 3, plain);

  CSettingsCipher encipher(kXmlFileKey, kXmlFileKeyLength, 3);
  Bytes pieces(plain.size());
  // Splitting after 7 bytes must match the single call, so the stream position stays in the object
  // between calls.
  ASSERT_EQ(encipher.Encipher(plain.data(), pieces.data(), 7), 1);
  ASSERT_EQ(encipher.Encipher(plain.data() + 7, pieces.data() + 7, static_cast<DWORD>(plain.size() - 7)), 1);
  EXPECT_EQ(pieces, whole);

  CSettingsCipher decipher(kXmlFileKey, kXmlFileKeyLength, 3);
  Bytes inPlace = whole;
  // Input and output are the same pointer, so the data is deciphered in place, split after 100
  // bytes.
  ASSERT_EQ(decipher.Decipher(inPlace.data(), inPlace.data(), 100), 1);
  ASSERT_EQ(decipher.Decipher(inPlace.data() + 100, inPlace.data() + 100, static_cast<DWORD>(inPlace.size() - 100)), 1);
  EXPECT_EQ(inPlace, plain);
}

TEST(SettingsCipher, FirstByteChangesEveryLaterByte) {
  Bytes plain = SamplePlaintext();
  for (int rounds : {1, 6}) {
    SCOPED_TRACE(rounds);
    const Bytes before = Encipher(kRegistryValueKey, kGuidKeyLength, rounds, plain);
    // Flipped back below, so the next round count starts from the same plaintext.
    plain[0] ^= 0x01;
    const Bytes after = Encipher(kRegistryValueKey, kGuidKeyLength, rounds, plain);
    plain[0] ^= 0x01;
    // Every byte must differ, not only byte 0, so earlier bytes feed into later ones; a plain
    // keystream XOR would change byte 0 alone.
    for (std::size_t k = 0; k < plain.size(); ++k) EXPECT_NE(before[k], after[k]) << "byte " << k;
  }
}

TEST(SettingsCipher, XmlKeyScheduleTakesTheZeroByte) {
  // kXmlFileKeyLength reaches bytes past kGuidKeyLength, including the zero byte, and the streams
  // must differ; the length, not a string end, bounds the key.
  EXPECT_NE(Keystream(kXmlFileKey, kXmlFileKeyLength, 64), Keystream(kXmlFileKey, kGuidKeyLength, 64));
  const Bytes plain = SamplePlaintext();
  EXPECT_NE(Encipher(kXmlFileKey, kXmlFileKeyLength, 1, plain), Encipher(kXmlFileKey, kGuidKeyLength, 1, plain));
}

TEST(SettingsCipher, RefusesMissingBuffersAndEmptyInput) {
  CSettingsCipher cipher(kRegistryValueKey, kGuidKeyLength, 1);
  BYTE in[4] = {1, 2, 3, 4};
  BYTE out[4] = {};
  // Null input, null output and a zero length each return 0.
  EXPECT_EQ(cipher.Encipher(nullptr, out, 4), 0);
  EXPECT_EQ(cipher.Encipher(in, nullptr, 4), 0);
  EXPECT_EQ(cipher.Encipher(in, out, 0), 0);
  EXPECT_EQ(cipher.Decipher(nullptr, out, 4), 0);
  EXPECT_EQ(cipher.Decipher(in, nullptr, 4), 0);
  EXPECT_EQ(cipher.Decipher(in, out, 0), 0);
}

TEST(SettingsCipher, BadKeysLeaveTheScheduleAlone) {
  CSettingsCipher cipher(kRegistryValueKey, kGuidKeyLength, 1);
  // Both calls, with a null key and with a zero length, are ignored by SetKey.
  cipher.SetKey(nullptr, 38);
  cipher.SetKey(kRegistryValueKey, 0);
  // The schedule still runs from the constructor's key: the stream goes on as before.
  const Bytes expected = Keystream(kRegistryValueKey, kGuidKeyLength, 2);
  // The first byte from a constructor-keyed object matches the second byte of a stream keyed
  // through SetKey with the same key.
  EXPECT_EQ(cipher.NextKeyByte(), expected[1]);
}

}  // namespace
