/*
 * Exercises the resource trailer that plat::resources appends to a file, lookup by language, and
 * reading the resources of a module. UpdateResources merges entries into a file's trailer and
 * ReadResources parses it back. WriteResources with an empty set strips the trailer and leaves the
 * file's own bytes. Damaged or oversized footers must be refused with ERROR_BAD_EXE_FORMAT, and a
 * damaged file must not be rewritten. ResourcesOfModule must read the running program's resources
 * once and hand back the same set on later calls.
 */
#include "modules/resource_bytes.h"

#include <win32/base/bytes.h>
#include <win32/modules/resource_types.h>
#include <win32/modules/resources.h>
#include <windows.h>

#include <ptxtest/machine_test.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace {

namespace res = plat::resources;

using moduletest::BytesOf;

// Reads the whole file in binary so contents can be compared byte for byte.
std::vector<BYTE> FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteResourceBytes(const std::filesystem::path& file, const std::vector<BYTE>& bytes) {
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

class ResourceFile : public ptxtest::MachineTest {
 protected:
  // Each test starts from a fresh file of plain bytes with no trailer.
  ResourceFile() : file_(root() / "program.bin") { WriteResourceBytes(file_, BytesOf("\x7F" "ELF program")); }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

TEST_F(ResourceFile, TrailerKeepsTheContentAndIsReplacedNotStacked) {
  const std::vector<BYTE> content = FileBytes(file());
  // The third entry has empty data, which must still be stored and found.
  ASSERT_TRUE(res::UpdateResources(file(), {{16, 1, 0x0409, BytesOf("version")},
                                            {u"REGISTRY", u"APP", 0, BytesOf("HKCR { }")},
                                            {6, 7, 0x0407, {}}}));
  auto read = res::ReadResources(file());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->Items().size(), 3u);
  // String ids are matched without regard to case.
  EXPECT_EQ(read->Find(u"registry", u"app")->data, BytesOf("HKCR { }"));
  EXPECT_TRUE(read->Find(6, 7)->data.empty());
  const auto sizeWithThree = std::filesystem::file_size(file());

  // Replacing one keeps the others, and the trailer is written once.
  ASSERT_TRUE(res::UpdateResources(file(), {{16, 1, 0x0409, BytesOf("VERSION")}}));
  read = res::ReadResources(file());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Items().size(), 3u);
  EXPECT_EQ(read->Find(16, 1)->data, BytesOf("VERSION"));
  // The same size shows the old trailer was replaced and not followed by a second one; the new
  // data has the same length as the old.
  EXPECT_EQ(std::filesystem::file_size(file()), sizeWithThree);

  // The file's own bytes come out unchanged when the resources are removed.
  ASSERT_TRUE(res::WriteResources(file(), res::ResourceSet{}));
  EXPECT_EQ(FileBytes(file()), content);
  DWORD error = 0;
  // A file without a trailer reports ERROR_RESOURCE_DATA_NOT_FOUND, which differs from the error
  // for a file that is not there.
  EXPECT_FALSE(res::ReadResources(file(), &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  EXPECT_FALSE(res::ReadResources(root() / "missing.bin", &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ResourceFile, LookupPrefersTheAskedThenNeutralThenEnglishLanguage) {
  res::ResourceSet set;
  set.Put({6, 1, 0x0407, BytesOf("de")});
  set.Put({6, 1, 0x0409, BytesOf("en")});
  set.Put({6, 2, 0x0407, BytesOf("de only")});
  set.Put({6, 3, 0x0409, BytesOf("en")});
  set.Put({6, 3, 0x0000, BytesOf("neutral")});
  const struct {
    WORD name;
    LANGID language;
    const char* expected;  // null: none
  } cases[] = {
      {1, 0x0407, "de"}, {1, 0, "en"}, {2, 0, "de only"}, {3, 0, "neutral"}, {2, 0x0409, nullptr}, {4, 0, nullptr},
  };
  // Asked in 0x0407, name 1 gets the exact match. Asked neutrally, name 1 gets English because it
  // has no neutral entry. Name 2 has only German, which a neutral request still gets, and name 3
  // prefers its neutral entry to English. An English request for name 2 does not fall back to
  // German.
  for (const auto& c : cases) {
    const auto* found = set.Find(6, c.name, c.language);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(found->data, BytesOf(c.expected)) << c.name;
    }
  }
  EXPECT_TRUE(set.HasType(6));
  // The number 6 and the string "6" are different ids.
  EXPECT_FALSE(set.HasType(u"6"));

  const struct {
    LPCWSTR pointer;
    res::ResourceId id;
  } pointers[] = {{MAKEINTRESOURCEW(14), 14}, {u"#101", 101}, {u"Typelib", u"TYPELIB"}, {u"#x1", u"#X1"}};
  // FromPointer reads a MAKEINTRESOURCEW value as its number and "#" with decimal digits as that
  // number. Anything else becomes an uppercase string, so "#x1" stays a string.
  for (const auto& p : pointers) EXPECT_TRUE(res::ResourceId::FromPointer(p.pointer) == p.id);
}

TEST_F(ResourceFile, DamagedTrailerIsRefusedAndNotWrittenOver) {
  ASSERT_TRUE(res::UpdateResources(file(), {{16, 1, 0x0409, BytesOf("version")}}));
  const std::vector<BYTE> good = FileBytes(file());
  // The footer is the last 32 bytes. It holds the data start and the directory offset as 64-bit
  // values, then the entry count and the format version as 32-bit values, then eight tag bytes.
  const std::size_t footer = good.size() - 32;
  // Stores v little-endian, low byte first.
  const auto putU64 = [](std::vector<BYTE>& bytes, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<BYTE>(v >> (8 * i));
  };
  const struct {
    const char* name;
    std::function<void(std::vector<BYTE>&)> damage;
  } cases[] = {
      {"data starts beyond the directory", [&](auto& b) { putU64(b, footer, footer); }},
      {"directory beyond the footer", [&](auto& b) { putU64(b, footer + 8, good.size()); }},
      {"more entries than fit", [&](auto& b) { b[footer + 16] = 0xFF; }},
      {"unknown format version", [&](auto& b) { b[footer + 20] = 2; }},
      {"entry size beyond the data", [&](auto& b) { b[footer - 12] = 0xFF; }},
      {"entry offset before the data", [&](auto& b) { putU64(b, footer - 8, 0); }},
  };
  // The single 24-byte entry ends just before the footer, so its length sits at footer - 12 and
  // its data offset at footer - 8.
  for (const auto& c : cases) {
    std::vector<BYTE> damaged = good;
    c.damage(damaged);
    WriteResourceBytes(file(), damaged);
    DWORD error = 0;
    EXPECT_FALSE(res::ReadResources(file(), &error)) << c.name;
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << c.name;
    // An update of a damaged file must fail and leave its bytes as they were.
    EXPECT_FALSE(res::UpdateResources(file(), {{6, 1, 0, BytesOf("x")}})) << c.name;
    EXPECT_EQ(FileBytes(file()), damaged) << c.name;
  }
}

TEST_F(ResourceFile, FootersClaimingMoreThanTheFileOrTheLimitsHoldAreRefusedBeforeAllocating) {
  // Sparse files of 1 TiB that hold a few bytes on disk: a footer names where its data
  // and directory are, and the directory the size of each resource.
  constexpr std::uint64_t kSize = std::uint64_t{1} << 40;
  constexpr std::uint64_t kEntry = 24;  // two id keys and the fixed fields
  struct Entry {
    std::uint64_t offset;
    std::uint32_t length;
  };
  // Builds a file of kSize bytes that ends in the given entries and footer. Each entry names type
  // 10, name 1 and language 0x0409, each id written as 0xFFFF followed by the number. Returns
  // false when the file system cannot make a file this large.
  const auto make = [&](std::uint64_t dataStart, std::uint64_t directory, const std::vector<Entry>& entries) {
    plat::ByteWriter tail;
    for (const auto& e : entries) {
      tail.U16(0xFFFF), tail.U16(10), tail.U16(0xFFFF), tail.U16(1), tail.U16(0x0409), tail.U16(0);
      tail.U32(e.length), tail.U64(e.offset);
    }
    tail.U64(dataStart), tail.U64(directory), tail.U32(static_cast<std::uint32_t>(entries.size())), tail.U32(1);
    tail.Bytes(BytesOf("PTXRSRC1"));
    std::filesystem::create_directories(root() / "C");
    const auto file = root() / "C" / "big.dll";
    std::filesystem::remove(file);
    std::ofstream(file, std::ios::binary).close();
    std::error_code ec;
    // resize_file extends the file with a hole, so the terabyte takes almost no disk, and
    // appending the tail brings it to exactly kSize.
    std::filesystem::resize_file(file, kSize - tail.Size(), ec);
    if (ec) return false;
    std::ofstream(file, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(tail.Data().data()), static_cast<std::streamsize>(tail.Size()));
    return std::filesystem::file_size(file) == kSize;
  };
  // The directory start for one entry: the 24-byte entry sits just before the 32-byte footer.
  const std::uint64_t oneEntry = kSize - 32 - kEntry;
  const struct {
    const char* what;
    std::uint64_t dataStart, directory;
    std::vector<Entry> entries;
    DWORD error;
  } cases[] = {
      {"data from the start, no resource", 0, kSize - 32, {}, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"a directory of a terabyte", 0, 0, {}, ERROR_BAD_EXE_FORMAT},
      {"a resource of 3 GiB", 0, oneEntry, {{0, 0xC0000000u}}, ERROR_BAD_EXE_FORMAT},
      {"resources that add up to more than the limit", 0, kSize - 32 - 5 * kEntry,
       {{0, 60u << 20}, {0, 60u << 20}, {0, 60u << 20}, {0, 60u << 20}, {0, 60u << 20}}, ERROR_BAD_EXE_FORMAT},
  };
  // The first case is a valid empty directory, so the version call reports a missing resource
  // type. The second claims a directory spanning the whole file, and the third one entry of 3 GiB.
  // The fourth has five entries of 60 MiB, 300 MiB in all, whose sum is over the limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!make(c.dataStart, c.directory, c.entries)) GTEST_SKIP() << "no sparse files of 1 TiB here";
    // handle starts nonzero so the check below sees the call clear it to 0.
    DWORD handle = 7;
    SetLastError(0);
    // The file written under root/C is reached here as C:\big.dll.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\big.dll", &handle), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(handle, 0u);
  }
  std::filesystem::remove(root() / "C" / "big.dll");
}

// The string with `id` from the program's own string tables (blocks of sixteen counted
// strings).
std::u16string ProgramString(const res::ResourceSet& resources, WORD id) {
  // The block is id / 16 + 1 and the index is id % 16. Id 100 is block 7, index 4; id 117 is block
  // 8, index 5.
  const auto* block = resources.Find(6, static_cast<WORD>(id / 16 + 1));
  if (block == nullptr) return u"<no block>";
  plat::ByteReader reader(block->data);
  std::u16string text;
  for (int i = 0; i <= id % 16; ++i) text = reader.Text16(reader.U16());
  // A block shorter than its lengths claim leaves the reader not Ok.
  return reader.Ok() ? text : u"<bad block>";
}

TEST(ModuleResources, ProgramCarriesTheResourcesItsBuildGaveIt) {
  const auto resources = res::ResourcesOfModule(GetModuleHandleW(nullptr));
  ASSERT_NE(resources, nullptr);
  EXPECT_EQ(res::ResourcesOfModule(GetModuleHandleW(nullptr)), resources);  // read once
  EXPECT_EQ(ProgramString(*resources, 100), u"First");
  EXPECT_EQ(ProgramString(*resources, 117), u"Second\tline");
  // Id 101 shares block 7 with id 100 but was never defined, so its counted string is empty.
  EXPECT_EQ(ProgramString(*resources, 101), u"");
  EXPECT_NE(resources->Find(16, 1, 0x0409), nullptr);
}

}  // namespace
