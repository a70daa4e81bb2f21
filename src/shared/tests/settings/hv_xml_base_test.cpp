/*
 * Tests CHvXMLBase: loading XML text or files, typed attribute readers, the enciphered settings
 * file and how it is replaced on save, COM apartment balance, and reference counting. The XmlFile
 * fixture runs in a machine root, so kPath inside it and Host() on the host name the same file.
 * Tests save through the document, then read, damage or rewrite the raw bytes before loading them
 * back. The file is a 32-byte little-endian header (four magic bytes, a word equal to 1, the body
 * length, a second word equal to 1, an MD5 of the stored body) followed by the enciphered body.
 */
#include "shared/settings/hv_xml_base.h"
#include "shared/crypto/settings_cipher.h"
#include "shared/settings/xml_file_image.h"

#include <objbase.h>
#include <oleauto.h>
#include <ptxtest/file_size_limit.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Documents are reference counted, so the owning pointer releases the document instead of deleting
// it.
struct Releaser {
  void operator()(CHvXMLBase* document) const { document->Release(); }
};
using Document = std::unique_ptr<CHvXMLBase, Releaser>;

Document NewDocument() {
  CHvXMLBase* created = nullptr;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_TRUE(CHvXMLBase::Create(&created));
  return Document(created);
}

Document Parsed(const WCHAR* xml) {
  Document document = NewDocument();
  // false makes Load treat the argument as XML text, and true as a path, as LoadsAPlainFileByPath
  // shows. 0 means success.
  EXPECT_EQ(document->Load(xml, false), 0u);
  return document;
}

// A typed reader of one attribute, its value widened for comparison.
template <class T>
std::function<HRESULT(INT64*)> Reader(HRESULT (*read)(IXMLDOMElement*, const WCHAR*, T*), IXMLDOMElement* element,
                                      const WCHAR* name) {
  // value starts at zero and is widened whatever hr is, so callers compare the value only when the
  // read succeeded.
  return [=](INT64* out) {
    T value{};
    const HRESULT hr = read(element, name, &value);
    *out = static_cast<INT64>(value);
    return hr;
  };
}

std::u16string XmlOf(IXMLDOMNode* node) {
  CComBSTR xml;
  EXPECT_EQ(node->get_xml(&xml), S_OK);
  return std::u16string(xml.View());
}

// The two apps have perm 1 and perm 2, so the XPath apps/app[@perm>1] in the round-trip test
// matches exactly one of them.
constexpr const WCHAR* kSettings =
    u"<ptx version=\"18.8.128\"><settings dirty=\"3\" mode=\"2\"/>"
    u"<apps><app path=\"C:\\Program Files\\a.exe\" perm=\"1\"/><app path=\"C:\\b.exe\" perm=\"2\"/></apps></ptx>";

class XmlFile : public ptxtest::MachineTest {
 protected:
  static constexpr const WCHAR* kPath = u"C:\\ProgramData\\Halvex\\PTX\\ptx.dat";

  // Creates the target folder so that saves to kPath have somewhere to write.
  XmlFile() { std::filesystem::create_directories(Host().parent_path()); }

  std::filesystem::path Host() const { return HostPath("C/ProgramData/Halvex/PTX/ptx.dat"); }
  Bytes FileBytes() const {
    std::ifstream in(Host(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void PutFile(const Bytes& bytes) const {
    std::ofstream(Host(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                    static_cast<std::streamsize>(bytes.size()));
  }
  // Files beside the target, the target itself excepted.
  std::vector<std::string> Strays() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Host().parent_path()))
      if (entry.path() != Host()) names.push_back(entry.path().filename().string());
    return names;
  }
  DWORD Save(const WCHAR* xml) const { return Parsed(xml)->SaveEncipheredFile(kPath); }

  // Reads a little-endian DWORD. For example, the bytes 01 00 00 00 give 1.
  static DWORD Word(const Bytes& bytes, std::size_t offset) {
    return DWORD{bytes[offset]} | DWORD{bytes[offset + 1]} << 8 | DWORD{bytes[offset + 2]} << 16 |
           DWORD{bytes[offset + 3]} << 24;
  }
  static void SetWord(Bytes& bytes, std::size_t offset, DWORD value) {
    for (int k = 0; k < 4; ++k) bytes[offset + k] = static_cast<BYTE>(value >> (8 * k));
  }
  // Recomputes the body's digest after the body was changed on purpose.
  static void Reseal(Bytes& image) {
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(image.data() + 32, image.size() - 32, image.data() + 16, &length, EVP_md5(), nullptr), 1);
  }
  static Bytes Enciphered(std::string_view text) {
    Bytes body(text.begin(), text.end());
    // Uses the same key and arguments as the decipher in the round-trip test, and enciphers in
    // place.
    CSettingsCipher cipher(kXmlFileKey, kXmlFileKeyLength, 1);
    EXPECT_EQ(cipher.Encipher(body.data(), body.data(), static_cast<DWORD>(body.size())), 1);
    return body;
  }
};

TEST_F(XmlFile, EncipheredSaveLoadRoundTrips) {
  ASSERT_EQ(Save(kSettings), 0u);
  const Bytes image = FileBytes();
  ASSERT_GT(image.size(), 32u);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), (Bytes{'L', 'M', 'V', 'H'}));
  EXPECT_EQ(Word(image, 4), 1u);
  // The length word counts only the body, which is the file size minus the 32-byte header.
  EXPECT_EQ(Word(image, 8), image.size() - 32);
  EXPECT_EQ(Word(image, 12), 1u);
  Bytes digest(16);
  unsigned int length = 0;
  EVP_Digest(image.data() + 32, image.size() - 32, digest.data(), &length, EVP_md5(), nullptr);
  // The digest covers the enciphered bytes as stored, not the plain text.
  EXPECT_EQ(Bytes(image.begin() + 16, image.begin() + 32), digest) << "MD5 of the body as stored";

  Bytes body(image.begin() + 32, image.end());
  CSettingsCipher cipher(kXmlFileKey, kXmlFileKeyLength, 1);
  ASSERT_EQ(cipher.Decipher(body.data(), body.data(), static_cast<DWORD>(body.size())), 1);
  EXPECT_EQ(std::string(body.begin(), body.end()).find("<ptx version=\"18.8.128\">"), 0u);

  const Document loaded = NewDocument();
  ASSERT_EQ(loaded->LoadEncipheredFile(kPath), 0u);
  EXPECT_EQ(XmlOf(loaded->GetRoot()), XmlOf(Parsed(kSettings)->GetRoot()));
  CComPtr<IXMLDOMNodeList> apps;
  ASSERT_EQ(loaded->GetRoot()->selectNodes(CComBSTR(u"apps/app[@perm>1]"), &apps), S_OK) << "XPath relative to root";
  LONG count = 0;
  apps->get_length(&count);
  EXPECT_EQ(count, 1);
  // Saving goes through a temporary file, and none may remain beside the target afterwards.
  EXPECT_TRUE(Strays().empty()) << "no temporary file is left";
}

TEST_F(XmlFile, DamagedFilesAreRefusedBeforeDeciphering) {
  ASSERT_EQ(Save(kSettings), 0u);
  const Bytes good = FileBytes();
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    DWORD error;
  };
  // Each case damages a fresh copy of the good image. A flipped body byte fails the digest check,
  // a missing byte or a wrong length fails the length check, and a changed first byte fails the
  // magic check.
  const Case cases[] = {
      {"header only", [](Bytes& b) { b.resize(32); }, ERROR_INVALID_DATA},
      {"ten bytes", [](Bytes& b) { b.resize(10); }, ERROR_INVALID_DATA},
      {"one body byte changed", [](Bytes& b) { b[40] ^= 0x01; }, ERROR_INVALID_DATA},
      {"body cut short", [](Bytes& b) { b.pop_back(); }, ERROR_INVALID_DATA},
      {"length field off", [](Bytes& b) { SetWord(b, 8, Word(b, 8) + 1); }, ERROR_INVALID_DATA},
      {"other magic", [](Bytes& b) { b[0] = 'X'; }, ERROR_INVALID_DATA},
      {"version and fourth field are not checked",
       [](Bytes& b) {
         // Only these two words are changed, and the load still returns 0. The version word and
         // the fourth word are not validated.
         SetWord(b, 4, 7);
         SetWord(b, 12, 9);
       },
       0},
      {"sealed body that is no XML",
       [](Bytes& b) {
         // The body is enciphered and resealed with a correct length and digest, so every file
         // check passes. The resulting S_FALSE comes from parsing the deciphered text.
         const Bytes junk = Enciphered("not xml at all");
         b.resize(32);
         b.insert(b.end(), junk.begin(), junk.end());
         SetWord(b, 8, static_cast<DWORD>(junk.size()));
         Reseal(b);
       },
       static_cast<DWORD>(S_FALSE)},
  };
  for (const auto& c : cases) {
    Bytes image = good;
    c.damage(image);
    PutFile(image);
    // A fresh document with a known root per case, so a refused load can be shown to keep that
    // root.
    const Document document = Parsed(u"<old/>");
    EXPECT_EQ(document->LoadEncipheredFile(kPath), c.error) << c.what;
    if (c.error != 0) {
      EXPECT_EQ(XmlOf(document->GetRoot()), u"<old/>") << c.what << ": the root stays";
    }
    // The buffer loader returns the same codes, except that images shorter than the 32-byte header
    // give ERROR_INVALID_PARAMETER. Of these cases only "ten bytes" is that short.
    EXPECT_EQ(document->LoadEncipheredBuffer(image.data(), static_cast<DWORD>(image.size())),
              image.size() < 32 ? DWORD{ERROR_INVALID_PARAMETER} : c.error)
        << c.what;
  }
  const Document document = NewDocument();
  EXPECT_EQ(document->LoadEncipheredFile(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(document->LoadEncipheredBuffer(nullptr, 100), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(document->LoadEncipheredFile(u"C:\\ProgramData\\missing.dat"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(XmlFile, FilesBeyondTheSizeCapAreInvalidData) {
  ASSERT_EQ(Save(kSettings), 0u);
  const Bytes good = FileBytes();
  // Files grown sparse: nothing is written. A good image followed by 4 GiB of zeros has
  // the good image's size in its low 32 bits.
  for (const std::uintmax_t size : {std::uintmax_t{kXmlFileMaxBody} + 33, (std::uintmax_t{1} << 32) + good.size()}) {
    PutFile(good);
    std::filesystem::resize_file(Host(), size);
    EXPECT_EQ(NewDocument()->LoadEncipheredFile(kPath), static_cast<DWORD>(ERROR_INVALID_DATA)) << size;
  }
}

TEST_F(XmlFile, AReadOnlyTargetIsReplacedAndLeftWritable) {
  ASSERT_EQ(Save(u"<old/>"), 0u);
  // The target is read-only before the second save, which must still replace it.
  ASSERT_TRUE(SetFileAttributesW(kPath, FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(Save(kSettings), 0u);
  EXPECT_EQ(GetFileAttributesW(kPath) & FILE_ATTRIBUTE_READONLY, 0u);
  const Document loaded = NewDocument();
  ASSERT_EQ(loaded->LoadEncipheredFile(kPath), 0u);
  EXPECT_EQ(XmlOf(loaded->GetRoot()), XmlOf(Parsed(kSettings)->GetRoot()));
}

TEST_F(XmlFile, FailedSavesLeaveTheTargetAsItWas) {
  ASSERT_EQ(Save(u"<old/>"), 0u);
  // Every save below runs against this read-only target and must fail without changing its bytes
  // or clearing its attribute.
  ASSERT_TRUE(SetFileAttributesW(kPath, FILE_ATTRIBUTE_READONLY));
  const Bytes before = FileBytes();

  // A document with nothing loaded has nothing to save and gives E_FAIL.
  EXPECT_EQ(NewDocument()->SaveEncipheredFile(kPath), static_cast<DWORD>(E_FAIL)) << "an empty document";
  EXPECT_EQ(Parsed(kSettings)->SaveEncipheredFile(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Parsed(kSettings)->SaveEncipheredFile(u"C:\\ProgramData\\Halvex\\PTX"), static_cast<DWORD>(E_FAIL))
      << "a folder";
  EXPECT_NE(Parsed(kSettings)->SaveEncipheredFile(u"C:\\ProgramData\\Missing\\ptx.dat"), 0u);

  EXPECT_EQ(FileBytes(), before);
  EXPECT_NE(GetFileAttributesW(kPath) & FILE_ATTRIBUTE_READONLY, 0u) << "its attributes too";
  EXPECT_TRUE(Strays().empty());
}

TEST_F(XmlFile, ASaveThatFailsHalfwayLeavesTheOldFile) {
  ASSERT_EQ(Save(u"<old/>"), 0u);
  const Bytes before = FileBytes();
  std::u16string big = u"<ptx>";
  // Roughly 200 elements of about 55 characters each, far more than the 100 bytes the limit
  // allows, so the write fails partway through.
  for (int i = 0; i < 200; ++i) big += u"<app path=\"C:\\Program Files\\Some Vendor\\program.exe\"/>";
  big += u"</ptx>";
  const Document document = Parsed(big.c_str());

  // The disk fills up after 100 bytes of the new file.
  DWORD result;
  {
    // The limit applies only inside this block, so the file can be read back after it.
    const ptxtest::FileSizeLimit full(100);
    // Asserts that the limit is in effect, so a test that passes proves something.
    ASSERT_TRUE(full.active());
    result = document->SaveEncipheredFile(kPath);
  }

  EXPECT_NE(result, 0u);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_TRUE(Strays().empty()) << "the partial file is removed";
}

TEST_F(XmlFile, ASaveSweepsTheTemporaryFilesOfWritersThatAreGone) {
  namespace fs = std::filesystem;
  const fs::path folder = Host().parent_path();
  const auto put = [&](const char* name, std::chrono::minutes age) {
    std::ofstream(folder / name) << "partial";
    fs::last_write_time(folder / name, fs::file_time_type::clock::now() - age);
  };
  // Only the two old files in the temporary-name pattern are swept, and the match ignores case.
  // datBEEF is kept while locked, datC0DE because it is too new, and the last two because no
  // writer makes such names.
  put("dat1A2B.tmp", std::chrono::minutes(60));  // of a writer killed an hour ago
  put("DAT9.TMP", std::chrono::minutes(60));
  put("datBEEF.tmp", std::chrono::minutes(60));  // held below: its writer still runs
  put("datC0DE.tmp", std::chrono::minutes(0));   // made a moment ago: its writer may not hold it yet
  put("dat12345.tmp", std::chrono::minutes(60));  // no name GetTempFileNameW makes
  put("datum.tmp", std::chrono::minutes(60));
  // The file is opened with full sharing, so it is the byte-range lock below, not an open handle,
  // that marks its writer as alive.
  const HANDLE held = CreateFileW(u"C:\\ProgramData\\Halvex\\PTX\\datBEEF.tmp", GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  // MAXDWORD for both halves of the length locks the whole file.
  ASSERT_TRUE(LockFileEx(held, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole));

  ASSERT_EQ(Save(kSettings), 0u);
  auto strays = Strays();
  std::sort(strays.begin(), strays.end());
  EXPECT_EQ(strays, (std::vector<std::string>{"dat12345.tmp", "datBEEF.tmp", "datC0DE.tmp", "datum.tmp"}));

  CloseHandle(held);
  // With the lock gone, the next save sweeps datBEEF as well.
  ASSERT_EQ(Save(kSettings), 0u);
  strays = Strays();
  std::sort(strays.begin(), strays.end());
  EXPECT_EQ(strays, (std::vector<std::string>{"dat12345.tmp", "datC0DE.tmp", "datum.tmp"}));
}

TEST(XmlDocument, LoadsTextAndPathsButNoDocumentTypes) {
  const Document document = Parsed(u"<first/>");
  struct Case {
    const char* what;
    const WCHAR* text;
    DWORD result;
  };
  // Any DOCTYPE is refused, whether it declares an internal entity or names an external one. So
  // are text with no root element and malformed text.
  const Case cases[] = {
      {"null text", nullptr, ERROR_INVALID_PARAMETER},
      {"not well formed", u"<a><b></a>", ERROR_INVALID_PARAMETER},
      {"entity in a DTD", u"<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", ERROR_INVALID_PARAMETER},
      {"external entity", u"<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", ERROR_INVALID_PARAMETER},
      {"no element", u"<?xml version=\"1.0\"?>", ERROR_INVALID_PARAMETER},
  };
  // All cases reuse one document. After each failure it must still hold the root that was loaded
  // first.
  for (const auto& c : cases) {
    EXPECT_EQ(document->Load(c.text, false), c.result) << c.what;
    EXPECT_EQ(XmlOf(document->GetRoot()), u"<first/>") << c.what << ": a failed load leaves the root";
  }
}

TEST_F(XmlFile, LoadsAPlainFileByPath) {
  std::ofstream(HostPath("C/ProgramData/plain.xml")) << "<?xml version=\"1.0\"?><plain a=\"1\"/>";
  const Document document = NewDocument();
  ASSERT_EQ(document->Load(u"C:\\ProgramData\\plain.xml", true), 0u);
  EXPECT_EQ(XmlOf(document->GetRoot()), u"<plain a=\"1\"/>");
  // A missing file gives ERROR_INVALID_PARAMETER, not ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(document->Load(u"C:\\ProgramData\\none.xml", true), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(XmlDocument, TypedAttributesCoerceOrFail) {
  const Document document =
      Parsed(u"<e byte=\"255\" big=\"256\" neg=\"-1\" max=\"9223372036854775807\" yes=\"true\" one=\"1\" word=\"abc\"/>");
  CComQIPtr<IXMLDOMElement> element(document->GetRoot());
  ASSERT_TRUE(element);
  struct Case {
    const char* what;
    std::function<HRESULT(INT64*)> read;
    HRESULT hr;
    INT64 value;
  };
  const auto byte = [&](const WCHAR* n) { return Reader(&CHvXMLBase::GetAttrByte, element, n); };
  const auto ushort = [&](const WCHAR* n) { return Reader(&CHvXMLBase::GetAttrUShort, element, n); };
  const auto integer = [&](const WCHAR* n) { return Reader(&CHvXMLBase::GetAttrInt, element, n); };
  const auto int64 = [&](const WCHAR* n) { return Reader(&CHvXMLBase::GetAttrInt64, element, n); };
  const auto boolean = [&](const WCHAR* n) { return Reader(&CHvXMLBase::GetAttrBool, element, n); };
  // Values out of a type's range fail rather than wrap: 256 as a byte and -1 as an unsigned short
  // both give E_FAIL. Booleans accept both "true" and "1".
  const Case cases[] = {
      {"byte", byte(u"byte"), S_OK, 255},
      {"byte overflow", byte(u"big"), E_FAIL, 0},
      {"unsigned short of a negative", ushort(u"neg"), E_FAIL, 0},
      {"int", integer(u"neg"), S_OK, -1},
      {"missing int", integer(u"missing"), E_FAIL, 0},
      {"int of a word", integer(u"word"), E_FAIL, 0},
      {"int64", int64(u"max"), S_OK, INT64{9223372036854775807}},
      {"bool word", boolean(u"yes"), S_OK, 1},
      {"bool number", boolean(u"one"), S_OK, 1},
      {"bool of another word", boolean(u"word"), E_FAIL, 0},
  };
  for (const auto& c : cases) {
    INT64 value = 0;
    EXPECT_EQ(c.read(&value), c.hr) << c.what;
    if (c.hr == S_OK) {
      EXPECT_EQ(value, c.value) << c.what;
    }
  }

  CComVariant text(u"42"), word(u"x"), negative(u"-1"), null;
  null.vt = VT_NULL;
  EXPECT_EQ(CHvXMLBase::ToUIntOrDefault(text, 7), 42u);
  // Text that parses as an unsigned number gives that number. A word, a negative number or VT_NULL
  // gives the default, 7.
  for (const VARIANT* v : {&word, &negative, &null}) EXPECT_EQ(CHvXMLBase::ToUIntOrDefault(*v, 7), 7u);
}

TEST(XmlDocument, ComIsBalancedOnTheCreatingThread) {
  std::thread([] {
    // This thread joins the multithreaded apartment itself, before any document is made.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    NewDocument().reset();  // in the multithreaded apartment it goes on there
    // RPC_E_CHANGED_MODE shows the thread is still in the multithreaded apartment after the
    // document is destroyed. The CoUninitialize below then balances this thread's own
    // CoInitializeEx.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE)
        << "the destructor left the thread's apartment alone";
    CoUninitialize();
  }).join();
  for (const int inits : {1, 2}) {
    std::thread([inits] {
      Document document = NewDocument();  // joined a single-threaded apartment
      if (inits == 2) {
        // A second Init on the same document must not leave the thread with an extra COM reference
        // after destruction.
        EXPECT_TRUE(document->Init(nullptr));
      }
      document.reset();  // and left it
      // S_OK rather than S_FALSE shows that COM was fully uninitialised on this thread.
      EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK)
          << "the thread is in no apartment again after " << inits << " Init";
      CoUninitialize();
    }).join();
  }
}

TEST(XmlDocument, TheLastReleaseDeletes) {
  CHvXMLBase* document = nullptr;
  ASSERT_TRUE(CHvXMLBase::Create(&document));
  // Create hands back one reference, so AddRef reports 2. The release on another thread leaves 1,
  // and only the last Release reaches 0.
  EXPECT_EQ(document->AddRef(), 2);
  std::thread([document] { EXPECT_EQ(document->Release(), 1); }).join();
  EXPECT_EQ(document->Release(), 0);  // the sanitizer sees a leak or a double free
}

}  // namespace
