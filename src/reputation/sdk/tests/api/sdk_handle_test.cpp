/*
 * Tests library init and cleanup, handle creation and destruction, and the rating tables a handle
 * makes. Also tests the identity texts and network defaults a new handle starts with. Client ids
 * are checked against OpenSSL's MD5. With a MachineGuid string in a per-test machine registry, the
 * id is the GUID's MD5 in upper-case hex; otherwise it is the base64 of the MD5 of the host name
 * followed by the serial. Destroyed, foreign and missing handles are refused.
 */
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_library.h"
#include "reputation/sdk/rating/sq_rateipspam.h"
#include "reputation/sdk/rating/sq_session.h"
#include <ptxtest/machine_test.h>
#include <windows.h>
#include <winreg.h>

#include "reputation/sdk/tests/hex_text.h"
#include "reputation/sdk/tests/sdk_fixture.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // OpenSSL's one-shot MD5 serves as oracle

namespace {

using sdktest::SdkTest;

std::string Md5UpperHex(const std::string& text) {
  unsigned char digest[16];
  MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return sdktest::HexText(digest, sizeof digest, true);
}

// The zeroed buffer keeps its last byte as the terminator; base64 of the 16-byte digest is 24
// characters plus a terminator, which fits in 32 bytes.
std::string HostSerialId(const std::string& serial) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string text = host + serial;
  unsigned char digest[16];
  MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char encoded[32];
  EVP_EncodeBlock(encoded, digest, sizeof digest);
  return reinterpret_cast<char*>(encoded);
}

}  // namespace

TEST(SdkLibrary, InitTwiceInitialisesOnceAndCleanupUndoesIt) {
  // Cleanup before any Init succeeds and leaves no flags and no trace lock.
  EXPECT_EQ(SQ_Cleanup(), SQ_OK) << "nothing to clean up";
  EXPECT_EQ(sqsdk::InitFlags(), 0u);
  EXPECT_EQ(sqsdk::TraceLock(), nullptr);

  ASSERT_EQ(SQ_Init(), SQ_OK);
  const uint32_t flags = sqsdk::InitFlags();
  EXPECT_EQ(flags, 0x1u | 0x2u | 0x4u | 0x8u | 0x10u | 0x400u);
  Drel_Mutex* lock = sqsdk::TraceLock();
  EXPECT_NE(lock, nullptr);
  // A second Init keeps the same flags and the same lock, so it doesn't initialise again.
  EXPECT_EQ(SQ_Init(), SQ_OK);
  EXPECT_EQ(sqsdk::InitFlags(), flags);
  EXPECT_EQ(sqsdk::TraceLock(), lock);

  EXPECT_EQ(SQ_Cleanup(), SQ_OK);
  EXPECT_EQ(sqsdk::InitFlags(), 0u);
  // After cleanup, Init works again from the start.
  EXPECT_EQ(SQ_Init(), SQ_OK) << "and it starts again";
  EXPECT_EQ(SQ_Cleanup(), SQ_OK);
}

TEST_F(SdkTest, HandleIsCreatedAndDestroyed) {
  sq_handle* handle = nullptr;
  ASSERT_EQ(SQ_HandleCreate(&handle, "SER", "CID", "Name", "2.0"), SQ_OK);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->magic, 0x5A524348u);
  EXPECT_STREQ(handle->identity.serial, "SER");
  EXPECT_STREQ(handle->identity.clientId, "CID");
  EXPECT_STREQ(handle->identity.productName, "Name");
  EXPECT_STREQ(handle->identity.productVersion, "2.0");

  // Two copies of the pointer: one to destroy through again, one to compare against afterwards.
  sq_handle* copy = handle;
  sq_handle* const dangling = handle;
  EXPECT_EQ(SQ_HandleDestroy(&handle), SQ_OK);
  EXPECT_EQ(handle, nullptr);

  // The destroyed handle is refused by every call, without reading its memory.
  EXPECT_EQ(SQ_HandleDestroy(&copy), SQ_ERROR);
  EXPECT_EQ(copy, dangling) << "the caller's pointer is left alone";
  EXPECT_EQ(SQ_LogLevelSet(copy, 17, SQ_LOG_AREAS_ALL), SQ_ERROR);
  EXPECT_EQ(SQ_LogFunctionSet(copy, nullptr), SQ_ERROR);
}

// The rating flows' tables are made in their fixed order, URL, connection, IP spam,
// message, and the first that cannot be made stops the rest: here the IP-spam table,
// which exists already.
TEST_F(SdkTest, RatingTablesAreMadeInTheirOrderUpToTheFirstFailure) {
  CreateLoggedHandle();
  sq_rating_modules& ratings = handle_->ratings;
  for (sq_fsm* table : {ratings.url, ratings.connection, ratings.ipSpam, ratings.message}) EXPECT_NE(table, nullptr);
  sq_rating_modules_cleanup(handle_);
  ASSERT_EQ(sq_rateipspam_init(handle_), 0);
  // Making the IP-spam table beforehand makes init fail at that step and return 1.
  EXPECT_EQ(sq_rating_modules_init(handle_), 1);
  EXPECT_NE(ratings.url, nullptr);
  EXPECT_NE(ratings.connection, nullptr);
  EXPECT_EQ(ratings.message, nullptr) << "not made after the failure";
}

TEST_F(SdkTest, ForeignAndMissingHandlesAreRefused) {
  sq_handle* none = nullptr;
  EXPECT_EQ(SQ_HandleDestroy(nullptr), SQ_ERROR);
  EXPECT_EQ(SQ_HandleDestroy(&none), SQ_ERROR);
  alignas(sq_handle) unsigned char foreign[64] = {0x48, 0x43, 0x52, 0x5A};  // the magic, but no handle
  sq_handle* fake = reinterpret_cast<sq_handle*>(foreign);
  EXPECT_EQ(SQ_HandleDestroy(&fake), SQ_ERROR);
  // The refused destroy leaves the caller's pointer as it was.
  EXPECT_EQ(fake, reinterpret_cast<sq_handle*>(foreign));
  EXPECT_EQ(SQ_LogLevelSet(fake, 3, 1), SQ_ERROR);
  // A null output pointer makes create fail.
  EXPECT_EQ(SQ_HandleCreate(nullptr, "s", nullptr, nullptr, nullptr), SQ_ERROR);
}

// Client ids come from the machine's registry, so each case gets a fresh machine root.
class ClientIdTest : public SdkTest {
 protected:
  // Stores "MachineGuid" under HKLM\SOFTWARE\Microsoft\Cryptography (64-bit view).
  static void StoreMachineGuid(std::u16string_view text, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The stored size counts the terminator, in bytes: (length + 1) × sizeof(WCHAR).
    const std::u16string stored(text);
    ASSERT_EQ(RegSetValueExW(key, u"MachineGuid", 0, type, reinterpret_cast<const BYTE*>(stored.c_str()),
                             static_cast<DWORD>((stored.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Each test gets its own machine root, so registry values never carry over between cases.
  ptxtest::ScopedMachineRoot root_;
};

TEST_F(ClientIdTest, ClientIdFromTheMachineGuid) {
  StoreMachineGuid(u"6f1c3e1a-58a2-4c5e-9b1d-2f7a0c4b8e91");
  ASSERT_EQ(SQ_HandleCreate(&handle_, "serial", nullptr, nullptr, nullptr), SQ_OK);
  EXPECT_EQ(std::string(handle_->identity.clientId), Md5UpperHex("6f1c3e1a-58a2-4c5e-9b1d-2f7a0c4b8e91"));
  // MD5 in hex is 32 characters.
  EXPECT_EQ(std::string(handle_->identity.clientId).size(), 32u);
}

TEST_F(ClientIdTest, ClientIdFallsBackToHostAndSerialWithoutAGuid) {
  // No key at all.
  ASSERT_EQ(SQ_HandleCreate(&handle_, "SN-123", nullptr, nullptr, nullptr), SQ_OK);
  EXPECT_EQ(std::string(handle_->identity.clientId), HostSerialId("SN-123"));
  // Base64 of a 16-byte digest is 24 characters.
  EXPECT_EQ(std::string(handle_->identity.clientId).size(), 24u);
  SQ_HandleDestroy(&handle_);

  // A key whose value is empty or not text.
  const struct {
    std::u16string_view text;
    DWORD type;
  } withoutGuid[] = {{u"", REG_SZ}, {u"6f1c3e1a", REG_BINARY}};
  for (const auto& guid : withoutGuid) {
    StoreMachineGuid(guid.text, guid.type);
    sq_handle* handle = nullptr;
    ASSERT_EQ(SQ_HandleCreate(&handle, "SN-123", nullptr, nullptr, nullptr), SQ_OK);
    EXPECT_EQ(std::string(handle->identity.clientId), HostSerialId("SN-123"));
    SQ_HandleDestroy(&handle);
  }
}

TEST_F(SdkTest, IdentityTextsAreCutToTheirFields) {
  const std::string longId(60, 'c');
  const std::string longSerial(100, 's');
  ASSERT_EQ(SQ_HandleCreate(&handle_, longSerial.c_str(), longId.c_str(), longSerial.c_str(), longSerial.c_str()), SQ_OK);
  // A 60-character id keeps 39 characters, so the field holds 40 with its terminator; serial and
  // product name keep 79, and version keeps 19.
  EXPECT_EQ(std::string(handle_->identity.clientId), std::string(39, 'c'));
  EXPECT_EQ(std::string(handle_->identity.serial), std::string(79, 's'));
  EXPECT_EQ(std::string(handle_->identity.productName).size(), 79u);
  EXPECT_EQ(std::string(handle_->identity.productVersion).size(), 19u);
}

TEST_F(SdkTest, NewHandleStartsWithTheDefaults) {
  // A null serial and a null product name become empty strings.
  ASSERT_EQ(SQ_HandleCreate(&handle_, nullptr, "id", nullptr, nullptr), SQ_OK);
  EXPECT_STREQ(handle_->identity.serial, "");
  EXPECT_STREQ(handle_->identity.productName, "");
  const auto& net = handle_->network;
  EXPECT_EQ(net.lookups, 2u) << "cloud lookups off";
  EXPECT_EQ(net.connectionKind, 0);
  EXPECT_STREQ(net.serverHost, "");
  EXPECT_EQ(net.serverAddresses[0].family, 0);
  EXPECT_EQ(net.serverAddressCount, 0);
  EXPECT_EQ(net.serverPort, 0);
  // Each attempt waits 2000000 µs, which is 2 s; three attempts make up the 6000000 µs request
  // lifetime.
  EXPECT_EQ(net.attemptTimeoutMicros, 2000000u);
  EXPECT_EQ(net.attempts, 3u);
  EXPECT_EQ(net.requestLifetimeMicros, 6000000u);
  EXPECT_EQ(net.maxConnections, 4);
  EXPECT_EQ(net.tlsWriteTimeoutMillis, 250u);
  EXPECT_EQ(net.proxyTimeoutMillis, 1000u);
  EXPECT_EQ(net.proxyAuthentication, 0x1B00u);
  EXPECT_EQ(net.proxyCallbackBufferSize, 512u);
  EXPECT_EQ(net.mode, 1);
  EXPECT_EQ(net.connectionOptions, 1u);
  EXPECT_TRUE(net.proxy.host.empty());
  EXPECT_EQ(handle_->urlDns, 2u);
  // Every probed area, from 0 up to 0x3FFFF, starts at trace level 5.
  for (std::size_t area : {0x0u, 0x40u, 0x200u, 0x3FFFFu}) EXPECT_EQ(handle_->traceLevels[area].load(), 5) << area;
  EXPECT_STREQ(sqsdk::kSdkVersion, "2.5.1.00-100");
}
