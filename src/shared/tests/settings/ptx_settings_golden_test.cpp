// The bytes of saved settings files stay those that earlier builds wrote: files saved
// from the same settings are kept under data/ (small ones whole, large ones as their
// MD5), and a save, and a read followed by a save, must give them again.
// PTX_WRITE_SETTINGS_GOLDEN=<folder> writes the files there instead of comparing.
#include "settings_fixture.h"

#include "shared/crypto/md5_digest.h"

#include <ptxtest/build_file.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ptxtest {
namespace {

std::u16string Number(std::size_t n) {
  const std::string text = std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

// A settings document with `rules` program and IP rules of many shapes: unknown
// attributes and elements, texts to escape, IPv6 ranges, link-layer addresses, ports,
// dates and expirations, system-service ports and intrusion-detection switches.
std::u16string SettingsXml(std::size_t rules) {
  std::u16string xml = u"<ptx version=\"18.8.128\" module=\"old.dll\" extra=\"a&amp;b\"><other k=\"v\"><inner/></other>"
                       u"<settings dirty=\"6\" securitylevel=\"3\" userigoredports=\"80,1000-2000\" future=\"x&lt;y\" "
                       u"hips_level=\"255\" sqThreshold=\"120\"/><apps>";
  for (std::size_t i = 0; i < rules; ++i) {
    const std::u16string n = Number(i);
    xml += u"<app path=\"C:\\Program Files\\Vendor " + n + u"\\pr&quot;og\u00e9.exe\" md5=\"" +
           std::u16string(i % 3 == 0 ? u"00112233445566778899aabbccddeeff" : u"0123456789ABCDEF0123456789ABCDEF").substr(0, 32 - i % 5) +
           u"\" permission=\"" + Number(i % 6 == 0 ? 0 : 0x102) + u"\" blockedprocid=\"" + Number(i) +
           u"\" productname=\"Product " + n + u" &lt;&gt;\" tcpportspublic=\"" + (i % 2 ? u"443,80" : u"") +
           u"\" udpportswork=\"" + (i % 4 == 1 ? u"53,1000-1010" : u"") + u"\" qxperm=\"" + Number(i % 9) +
           u"\" system=\"" + Number(i % 2) + u"\" modified=\"" + (i % 2 ? u"1" : u"0") + u"\"" +
           (i % 7 == 0 ? u" zfuture=\"kept " + n + u"\"" : u"") + u"/>";
  }
  xml += u"</apps><ips>";
  for (std::size_t i = 0; i < rules; ++i) {
    const std::u16string n = Number(i);
    const std::u16string v4 = u"10." + Number(i >> 16 & 0xFF) + u"." + Number(i >> 8 & 0xFF) + u"." + Number(i & 0xFF);
    xml += u"<ip from=\"" + (i % 5 == 3 ? u"fe80::" + Number(i % 1000) + u"/64" : v4) + u"\" to=\"" +
           (i % 5 == 3 ? u"fe80::ffff" : v4) + u"\" accesslevel=\"" + Number(i % 4) + u"\" description=\"rule " + n +
           u" &amp; more\" datemodified=\"" + Number(45000 + i) + u".25\"" +
           (i % 3 == 0 ? u" expiration=\"" + Number(133000000000000000ull + i) + u"\"" : u"") +
           (i % 4 == 2 ? u" mac=\"0011223344" + Number(10 + i % 90) + u"\"" : u"") + u" sqiplocal=\"192.168.0." +
           Number(i % 250) + u"\" sqportremote=\"" + Number(i % 65536) + u"\" sqprotocol=\"6\" sqdateaccess=\"-" + n +
           u"\" connectionname=\"Net\u4e2d " + n + u"\"" + (i % 11 == 0 ? u" unknown=\"u\"" : u"") + u"/>";
  }
  xml += u"</ips><sysports><sysport name=\"Web\" resid=\"name=320;\" tcpin=\"80,443\" udpin=\"\" enabled=\"1\" "
         u"winfwidvista=\"a; b;c\" winfwsync=\"0\" newer=\"1\"/><sysport name=\"DNS\" udpin=\"53\"/></sysports>"
         u"<idsrules><idsrule id=\"9\" value=\"0\"/><idsrule id=\"5\" value=\"0\"/></idsrules><tail/></ptx>";
  return xml;
}

std::string Hex(const Fennrock::Md5Digest& digest) {
  std::string text;
  char pair[3];
  for (const BYTE b : digest) {
    std::snprintf(pair, sizeof(pair), "%02x", b);
    text += pair;
  }
  return text;
}

// Kept files: the name under data/ for small ones, else the MD5 and size of the file.
struct Golden {
  std::size_t rules;
  const char* file;
  const char* md5;
  std::size_t size;
};
constexpr Golden kGolden[] = {
    {0, "settings_0.dat", nullptr, 0},
    {3, "settings_3.dat", nullptr, 0},
    {40, "settings_40.dat", nullptr, 0},
    {2000, nullptr, "1a580a9735486eee4a6efbef04f1e4c0", 1462543},
    {6000, nullptr, "806abc89dd6fcea85dbd741c7376d943", 4403191},
};

class SettingsGolden : public SettingsFileTest {
 protected:
  static std::string SavedBytes(CPTXSettings& settings) {
    EXPECT_EQ(settings.Save(0, 0, FALSE), S_OK);
    return Bytes(kRuntime);
  }
  static void Check(const Golden& golden, const std::string& bytes, const char* road) {
    if (const char* folder = std::getenv("PTX_WRITE_SETTINGS_GOLDEN")) {
      Fennrock::Md5Digest digest{};
      Fennrock::ComputeMd5(bytes.data(), bytes.size(), digest);
      const std::string name = golden.file ? golden.file : "settings_" + std::to_string(golden.rules) + ".dat";
      std::ofstream(std::filesystem::path(folder) / name, std::ios::binary) << bytes;
      std::printf("%zu rules: %s %zu\n", golden.rules, Hex(digest).c_str(), bytes.size());
      return;
    }
    if (golden.file != nullptr) {
      std::ifstream in(BuildFile(PTX_SETTINGS_GOLDEN_DIR) / golden.file, std::ios::binary);
      const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      ASSERT_FALSE(kept.empty()) << golden.file;
      EXPECT_TRUE(bytes == kept) << road << ": " << golden.file << " differs";
    } else {
      Fennrock::Md5Digest digest{};
      ASSERT_TRUE(Fennrock::ComputeMd5(bytes.data(), bytes.size(), digest));
      EXPECT_EQ(Hex(digest), golden.md5) << road << ", " << golden.rules << " rules";
      EXPECT_EQ(bytes.size(), golden.size) << road << ", " << golden.rules << " rules";
    }
  }
};

TEST_F(SettingsGolden, SavedFilesKeepTheBytesEarlierBuildsWrote) {
  for (const Golden& golden : kGolden) {
    SCOPED_TRACE(golden.rules);
    const std::u16string xml = SettingsXml(golden.rules);
    CPTXSettings settings(xml.c_str(), PTX_SETTINGS_RUNTIME);
    ASSERT_EQ(settings.appRules.size(), golden.rules);
    Check(golden, SavedBytes(settings), "saved from XML");

    // The same file read back and saved again.
    CPTXSettings reread(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
    ASSERT_EQ(reread.Read(), S_OK);
    Check(golden, SavedBytes(reread), "read and saved");
  }
}

}  // namespace
}  // namespace ptxtest
