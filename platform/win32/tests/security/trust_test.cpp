/*
 * Checks the platform's catalog hashing, catalog enumeration and trust verification against files
 * the fixture writes. HashOf and CatalogsListing hash a file's contents and count the catalogs
 * listing that hash, so rewriting a file drops it from its catalogs. Verify runs one generic
 * verification and then closes the state it opened. Signatures are recorded through
 * plat::RecordFileSignature before any check, and the tests expect both embedded signatures and
 * catalog entries to follow the bytes, not the path.
 */
#include <mscat.h>
#include <win32/security/signatures.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/file_fixture.h"

namespace {

using filetest::ScopedHandle;

using Hash = std::array<BYTE, 20>;

class Trust : public filetest::FileTest {
 protected:
  // The size starts at the buffer's 20 bytes so one call fills it; a failed hash gives nullopt.
  static std::optional<Hash> HashOf(std::u16string_view path) {
    const ScopedHandle file = Open(path, GENERIC_READ, FILE_SHARE_READ);
    Hash hash{};
    DWORD size = static_cast<DWORD>(hash.size());
    if (!CryptCATAdminCalcHashFromFileHandle(file.get(), &size, hash.data(), 0)) return std::nullopt;
    return hash;
  }

  // The catalogs that list the file, in the order the enumeration gives them.
  static int CatalogsListing(std::u16string_view path) {
    // value() makes a file that cannot be hashed fail the test; each handle the enumeration
    // returns is passed back as the previous one to continue from it, until it returns null.
    Hash hash = HashOf(path).value();
    HCATADMIN admin = nullptr;
    EXPECT_TRUE(CryptCATAdminAcquireContext(&admin, nullptr, 0));
    int count = 0;
    HCATINFO info = CryptCATAdminEnumCatalogFromHash(admin, hash.data(), 20, 0, nullptr);
    while (info != nullptr) {
      ++count;
      info = CryptCATAdminEnumCatalogFromHash(admin, hash.data(), 20, 0, &info);
    }
    // A finished enumeration returns null with ERROR_NOT_FOUND, so any other error means it
    // stopped early rather than ran out of catalogs.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_TRUE(CryptCATAdminReleaseContext(admin, 0));
    return count;
  }

  // With a null file handle WinVerifyTrust opens the path itself; with a handle, the open file is
  // what gets checked.
  static LONG Verify(const char16_t* path, HANDLE file = nullptr, GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2) {
    WINTRUST_FILE_INFO info{sizeof(info), path, file, nullptr};
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation is checked over the whole chain, but with cache-only retrieval nothing is fetched
    // from the network.
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    // VERIFY leaves state data open after the call; the CLOSE call below on the same data releases
    // it.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN | WTD_CACHE_ONLY_URL_RETRIEVAL;
    const LONG result = WinVerifyTrust(nullptr, &action, &data);
    // State data is expected exactly when the action names a known provider, so an unknown action
    // leaves nothing to close.
    EXPECT_EQ(data.hWVTStateData != nullptr, result != TRUST_E_PROVIDER_UNKNOWN);
    if (data.hWVTStateData != nullptr) {
      data.dwStateAction = WTD_STATEACTION_CLOSE;
      EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), ERROR_SUCCESS);
      EXPECT_EQ(data.hWVTStateData, nullptr);
    }
    return result;
  }
};

TEST_F(Trust, CatalogHashIsTheContentsSha1AndLeavesTheFilePointer) {
  Put(u"C:\\Files\\abc.txt", "abc");
  const ScopedHandle file = Open(u"C:\\Files\\abc.txt", GENERIC_READ, FILE_SHARE_READ);
  // Offset 2 lets the test see that hashing covers the whole file and still leaves the pointer
  // where it was.
  ASSERT_EQ(SetFilePointer(file.get(), 2, nullptr, FILE_BEGIN), 2u);
  DWORD size = 0;
  // A null buffer asks for the size: the call fails with ERROR_INSUFFICIENT_BUFFER and reports the
  // 20 bytes it needs.
  EXPECT_FALSE(CryptCATAdminCalcHashFromFileHandle(file.get(), &size, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_EQ(size, 20u);
  Hash hash{};
  EXPECT_TRUE(CryptCATAdminCalcHashFromFileHandle(file.get(), &size, hash.data(), 0));
  // The expected digest is of all three bytes written, not only of the byte after the pointer.
  EXPECT_EQ(hash, (Hash{0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                        0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d}));
  EXPECT_EQ(SetFilePointer(file.get(), 0, nullptr, FILE_CURRENT), 2u);
  EXPECT_FALSE(CryptCATAdminCalcHashFromFileHandle(nullptr, &size, hash.data(), 0));
}

TEST_F(Trust, CatalogsListTheContentTheyWereGiven) {
  Put(u"C:\\Files\\listed.sys", "driver");
  Put(u"C:\\Files\\twice.sys", "listed twice");
  Put(u"C:\\Files\\plain.exe", "plain");
  // twice.sys goes into two catalogs, so its hash is listed twice; plain.exe gets only an embedded
  // signature.
  ASSERT_TRUE(plat::RecordFileSignature(u"C:\\Files\\listed.sys", plat::SignatureKind::Catalog, u"oem1.cat"));
  ASSERT_TRUE(plat::RecordFileSignature(u"C:\\Files\\twice.sys", plat::SignatureKind::Catalog, u"oem2.cat"));
  ASSERT_TRUE(plat::RecordFileSignature(u"C:\\Files\\twice.sys", plat::SignatureKind::Catalog, u"nt5.cat"));
  ASSERT_TRUE(plat::RecordFileSignature(u"C:\\Files\\plain.exe", plat::SignatureKind::Embedded, u"Halvex"));
  EXPECT_EQ(CatalogsListing(u"C:\\Files\\listed.sys"), 1);
  EXPECT_EQ(CatalogsListing(u"C:\\Files\\twice.sys"), 2);
  EXPECT_EQ(CatalogsListing(u"C:\\Files\\plain.exe"), 0) << "an embedded signature is not a catalog";
  // New contents give a new hash, so the catalog that listed the old bytes no longer lists the
  // file.
  Put(u"C:\\Files\\listed.sys", "driver, changed");
  EXPECT_EQ(CatalogsListing(u"C:\\Files\\listed.sys"), 0);
  EXPECT_FALSE(plat::RecordFileSignature(u"C:\\Files\\missing.sys", plat::SignatureKind::Catalog, u"oem1.cat"));
}

TEST_F(Trust, VerificationFindsEmbeddedSignaturesOfTheContent) {
  Put(u"C:\\Files\\signed.exe", "signed program");
  Put(u"C:\\Files\\catalogued.exe", "catalogued program");
  Put(u"C:\\Files\\unsigned.exe", "unsigned program");
  ASSERT_TRUE(plat::RecordFileSignature(u"C:\\Files\\signed.exe", plat::SignatureKind::Embedded, u"Halvex Corp"));
  ASSERT_TRUE(plat::RecordFileSignature(u"C:\\Files\\catalogued.exe", plat::SignatureKind::Catalog, u"oem1.cat"));
  // A byte copy made on the host side keeps the embedded signature, because the signature follows
  // the content.
  ASSERT_TRUE(std::filesystem::copy_file(Host(u"C:\\Files\\signed.exe"), Host(u"C:\\Files\\copy.exe")));
  // changed.exe is signed and then rewritten, so its recorded signature no longer matches its
  // bytes.
  Put(u"C:\\Files\\changed.exe", "signed program");
  ASSERT_TRUE(plat::RecordFileSignature(u"C:\\Files\\changed.exe", plat::SignatureKind::Embedded, u"Halvex Corp"));
  Put(u"C:\\Files\\changed.exe", "signed program, patched");
  // Under generic verification a file with only a catalog entry counts as unsigned, like
  // unsigned.exe.
  const struct {
    const char16_t* path;
    LONG result;
  } cases[] = {
      {u"C:\\Files\\signed.exe", ERROR_SUCCESS},
      {u"C:\\Files\\copy.exe", ERROR_SUCCESS},
      {u"C:\\Files\\catalogued.exe", TRUST_E_NOSIGNATURE},
      {u"C:\\Files\\unsigned.exe", TRUST_E_NOSIGNATURE},
      {u"C:\\Files\\changed.exe", TRUST_E_NOSIGNATURE},
      {u"C:\\Files\\missing.exe", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(filetest::Text(c.path));
    EXPECT_EQ(Verify(c.path), c.result);
    // A missing file cannot be opened, so only the path form is checked for it.
    if (c.result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) continue;
    const ScopedHandle file = Open(c.path, GENERIC_READ, FILE_SHARE_READ);
    // The path names unsigned.exe but the handle is the case's file, and the case's result must
    // still come back.
    EXPECT_EQ(Verify(u"C:\\Files\\unsigned.exe", file.get()), c.result) << "the open file is what counts";
  }
  // An empty action GUID must give TRUST_E_PROVIDER_UNKNOWN, and Verify's own check then expects
  // no state to have been opened.
  EXPECT_EQ(Verify(u"C:\\Files\\signed.exe", nullptr, GUID{}), TRUST_E_PROVIDER_UNKNOWN);
}

}  // namespace
