/*
 * Tests IsFileSigned on files whose signature is recorded with plat::RecordFileSignature, either
 * in a catalog or embedded. A file stays signed only while its content is unchanged after the
 * signature is recorded, whichever kind of signature it has. A file that is missing, or held open
 * for writing with no sharing, must read as unsigned.
 */
#include "shared/crypto/file_signature.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>
#include <win32/files/path.h>
#include <win32/security/signatures.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

class FileSignature : public ptxtest::MachineTest {
 protected:
  static void Put(const std::u16string& path, const std::string& content) {
    const auto host = plat::HostPathOf(path).value();
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
  }
};

TEST_F(FileSignature, CatalogOrEmbeddedSignatureOfTheContent) {
  using plat::SignatureKind;
  const struct {
    const char* what;
    std::optional<SignatureKind> signature;
    bool changedAfterwards;
    bool signedFile;
  } cases[] = {
      {"listed in a catalog", SignatureKind::Catalog, false, true},
      {"signed by its publisher", SignatureKind::Embedded, false, true},
      {"not signed", std::nullopt, false, false},
      {"signed, then changed", SignatureKind::Embedded, true, false},
      {"catalogued, then changed", SignatureKind::Catalog, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string path = u"C:\\Program Files\\App\\app.exe";
    // The content names the case, so each case's file at the same path has different bytes.
    Put(path, std::string("program: ") + c.what);
    if (c.signature) {
      ASSERT_TRUE(plat::RecordFileSignature(path, *c.signature, u"Halvex"));
    }
    // Rewriting after the signature is recorded leaves content that no longer matches what was
    // signed.
    if (c.changedAfterwards) Put(path, "patched");
    EXPECT_EQ(IsFileSigned(path.c_str()), c.signedFile);
  }
}

TEST_F(FileSignature, AFileThatCannotBeOpenedIsNotSigned) {
  Put(u"C:\\App\\held.exe", "held");
  ASSERT_TRUE(plat::RecordFileSignature(u"C:\\App\\held.exe", plat::SignatureKind::Embedded, u"Halvex"));
  // The file is signed while it is still readable, so the later false result comes only from the
  // open failing.
  EXPECT_TRUE(IsFileSigned(u"C:\\App\\held.exe"));
  // Write access with share mode 0 blocks IsFileSigned's own open of the file.
  const ptxtest::UniqueHandle writer(
      CreateFileW(u"C:\\App\\held.exe", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(writer);
  EXPECT_FALSE(IsFileSigned(u"C:\\App\\held.exe"));
  EXPECT_FALSE(IsFileSigned(u"C:\\App\\missing.exe"));
}

}  // namespace
