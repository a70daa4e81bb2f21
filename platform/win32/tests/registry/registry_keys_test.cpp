/*
 * Exercises the registry key calls one behaviour per test. These cover creating and opening keys
 * with case-insensitive names, refused names and handles, what a handle's access allows, the order
 * and details of enumeration, and the different delete calls. They also cover volatile keys that
 * survive neither a save nor a restart, and key security set at creation or afterwards.
 * RegistryKeys wraps create, open and DWORD writes. Create turns a failed creation into a test
 * failure but still returns the empty handle. ReadersOnly builds a descriptor whose DACL lets
 * Users read, and DaclOf cuts the DACL bytes out of a key's self-relative descriptor, so the two
 * can be compared byte for byte.
 */
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using ptxtest::UniqueKey;

class RegistryKeys : public ptxtest::MachineTest {
 protected:
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // The message narrows each UTF-16 unit to one char, which is enough for the ASCII paths used
  // here.
  UniqueKey Create(HKEY parent, LPCWSTR path, REGSAM access = KEY_ALL_ACCESS, DWORD options = 0,
                   DWORD* disposition = nullptr) {
    UniqueKey key;
    EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, options, access, nullptr, key.put(), disposition),
              ERROR_SUCCESS)
        << std::string(path, path + std::char_traits<char16_t>::length(path));
    return key;
  }
  static LONG Open(HKEY parent, LPCWSTR path, REGSAM access, UniqueKey& key) {
    return RegOpenKeyExW(parent, path, 0, access, key.put());
  }
  static LONG SetDword(HKEY key, LPCWSTR name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
};

TEST_F(RegistryKeys, CreateReportsWhetherTheKeyIsNewAndOpenFindsItInAnyCase) {
  DWORD disposition = 0;
  // The trailing backslash is accepted. The whole chain of keys is made, and the disposition
  // refers to the last key.
  Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX\\", KEY_ALL_ACCESS, 0, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // Different letter case finds the same key, so this is an open of an existing key.
  Create(HKEY_LOCAL_MACHINE, u"software\\HALVEX\\ptx", KEY_READ, 0, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

  UniqueKey software, same;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\halvex", KEY_READ, software), ERROR_SUCCESS);
  // The sub-key is listed under the spelling it was first created with ("PTX"), not the one used
  // in the second call.
  EXPECT_EQ(ptxtest::SubKeyNames(software.get()), std::vector<std::u16string>{u"PTX"})
      << "names keep their first spelling";
  // A null sub-key name opens the parent again, here as a second handle to the same key.
  EXPECT_EQ(Open(software.get(), nullptr, KEY_READ, same), ERROR_SUCCESS) << "no name: the same key again";
}

TEST_F(RegistryKeys, BadNamesAndMissingKeysFail) {
  const std::u16string tooLong(256, u'k');
  struct Case {
    const char* name;
    std::u16string path;
    LONG open;
    LONG create;
  };
  // "missing" fails to open but is created by the create step. The other cases fail in both calls.
  const Case cases[] = {
      {"missing", u"SOFTWARE\\Nobody", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {"leading backslash", u"\\SOFTWARE", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
      {"empty name inside", u"SOFTWARE\\\\x", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
      {"name too long", u"SOFTWARE\\" + tooLong, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // The handle is seeded with a non-null value so the test can see that a failed open writes
    // nullptr back.
    HKEY key = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(0x77));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.path.c_str(), 0, KEY_READ, &key), c.open) << c.name;
    if (c.open != ERROR_SUCCESS) {
      EXPECT_EQ(key, nullptr) << c.name << ": a failed open leaves no handle";
    } else {
      RegCloseKey(key);
    }
    UniqueKey created;
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, created.put(), nullptr),
        c.create)
        << c.name;
  }
  // With a null output pointer, the argument check comes before the handle check, so the error is
  // ERROR_INVALID_PARAMETER rather than ERROR_INVALID_HANDLE.
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(static_cast<LONG_PTR>(0x1234)), u"x", 0, KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(static_cast<LONG_PTR>(0x1234)), u"x", 0, KEY_READ, &key),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<LONG_PTR>(0x1234))), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryKeys, AHandleOnlyDoesWhatItsAccessAllows) {
  Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex");
  struct Case {
    const char* name;
    REGSAM access;
    LONG setValue, query, createSubKey, enumerate;
  };
  const Case cases[] = {
      {"read", KEY_READ, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {"write", KEY_WRITE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {"generic read", GENERIC_READ, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {"all", KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    UniqueKey key;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", c.access, key), ERROR_SUCCESS) << c.name;
    // Each access case creates a child named after itself, so "write" and "all" never find a child
    // that is already there.
    const std::u16string childName(c.name, c.name + std::strlen(c.name));
    EXPECT_EQ(SetDword(key.get(), u"v", 1), c.setValue) << c.name;
    DWORD size = 0;
    const LONG query = RegQueryValueExW(key.get(), u"v", nullptr, nullptr, nullptr, &size);
    // Any result other than a denial counts as success. In the "read" case, which runs first, the
    // set was refused, so "v" is missing and the query returns ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(query == ERROR_ACCESS_DENIED ? query : static_cast<LONG>(ERROR_SUCCESS), c.query) << c.name;
    UniqueKey child;
    EXPECT_EQ(RegCreateKeyExW(key.get(), childName.c_str(), 0, nullptr, 0, KEY_READ, nullptr, child.put(), nullptr),
              c.createSubKey)
        << c.name;
    WCHAR name[16];
    DWORD length = 16;
    const LONG enumerated = RegEnumKeyExW(key.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    // Here too only a denial is kept. With no children yet, the "read" case gets
    // ERROR_NO_MORE_ITEMS, which counts as success.
    EXPECT_EQ(enumerated == ERROR_ACCESS_DENIED ? enumerated : static_cast<LONG>(ERROR_SUCCESS), c.enumerate) << c.name;
  }
}

TEST_F(RegistryKeys, SubKeysAreEnumeratedInNameOrderWithTheirDetails) {
  const auto parent = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Order");
  for (LPCWSTR name : {u"beta", u"Alpha", u"gamma-longest"}) Create(parent.get(), name);
  // Time is moved on by an hour before "delta" is made, so its write time differs from the other
  // keys' and can be checked below.
  clock().Advance(std::chrono::hours(1));
  UniqueKey classed;
  WCHAR className[] = u"PtxClass";
  ASSERT_EQ(RegCreateKeyExW(parent.get(), u"delta", 0, className, 0, KEY_READ, nullptr, classed.put(), nullptr),
            ERROR_SUCCESS);
  // The order ignores case, so "Alpha" sorts before "beta" even though it was created after it.
  EXPECT_EQ(ptxtest::SubKeyNames(parent.get()),
            (std::vector<std::u16string>{u"Alpha", u"beta", u"delta", u"gamma-longest"}));

  WCHAR name[4], keyClass[16];
  DWORD length = 4, classLength = 16;
  // A buffer of 4 is too short for "Alpha" (5 characters plus the terminator), so the call returns
  // ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumKeyExW(parent.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = 16;
  WCHAR longName[16];
  FILETIME written{};
  // In sorted order, index 2 is "delta", the only key given a class.
  ASSERT_EQ(RegEnumKeyExW(parent.get(), 2, longName, &length, nullptr, keyClass, &classLength, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(keyClass, classLength), u"PtxClass");
  // FILETIME is joined from its two halves into one 64-bit tick count, which must equal the clock
  // after the advance.
  const auto ticks = (ULONGLONG{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  EXPECT_EQ(ticks, clock().SystemTimeTicks());

  DWORD subKeys = 0, longest = 0, longestClass = 0;
  ASSERT_EQ(RegQueryInfoKeyW(parent.get(), nullptr, nullptr, nullptr, &subKeys, &longest, &longestClass, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 4u);
  // 13 is the length of "gamma-longest", and 8 the length of the class string.
  EXPECT_EQ(longest, 13u);
  EXPECT_EQ(longestClass, 8u);
  length = 16;
  // Index 4 is one past the four sub-keys.
  EXPECT_EQ(RegEnumKeyExW(parent.get(), 4, longName, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryKeys, DeletionRulesOfTheDeleteCalls) {
  // The keys already exist on a rebuild, which reopens them and rewrites "deep" under "c" and
  // "top" under "Tree".
  auto build = [&] {
    const auto top = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\a\\b\\c");
    SetDword(top.get(), u"deep", 1);
    const auto tree = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree");
    SetDword(tree.get(), u"top", 1);
  };
  auto exists = [&](LPCWSTR path) {
    UniqueKey key;
    return Open(HKEY_LOCAL_MACHINE, path, KEY_READ, key) == ERROR_SUCCESS;
  };
  build();
  // RegDeleteKeyW refuses a key that still has sub-keys.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\a"), ERROR_ACCESS_DENIED) << "has sub-keys";
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\a\\b\\c"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\a\\b\\c"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);

  build();
  {
    UniqueKey tree;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree", KEY_ALL_ACCESS, tree), ERROR_SUCCESS);
    // A null sub-key name empties the open key and keeps the key itself.
    EXPECT_EQ(RegDeleteTreeW(tree.get(), nullptr), ERROR_SUCCESS);
    // The counts are seeded with 9, so reading 0 proves that both were written.
    DWORD subKeys = 9, values = 9;
    RegQueryInfoKeyW(tree.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                     nullptr, nullptr);
    EXPECT_EQ(subKeys + values, 0u) << "emptied, the key itself stays";
  }
  build();
  // When given a sub-key path, RegDeleteTreeW removes that key as well as everything under it.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree"), ERROR_SUCCESS);
  EXPECT_FALSE(exists(u"SOFTWARE\\Tree"));
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree"), ERROR_FILE_NOT_FOUND);

  build();
  UniqueKey held;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\a\\b", KEY_ALL_ACCESS, held), ERROR_SUCCESS);
  // The tree is deleted even while a handle into it is open. That handle then fails with
  // ERROR_KEY_DELETED instead of writing.
  EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\a"), ERROR_SUCCESS);
  EXPECT_FALSE(exists(u"SOFTWARE\\Tree\\a"));
  EXPECT_EQ(SetDword(held.get(), u"x", 1), ERROR_KEY_DELETED) << "a handle to a deleted key";
  const auto self = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\self\\child");
  UniqueKey selfParent;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tree\\self", KEY_ALL_ACCESS, selfParent), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyW(selfParent.get(), u""), ERROR_SUCCESS) << "an empty name deletes the key itself";
  EXPECT_FALSE(exists(u"SOFTWARE\\Tree\\self"));
  EXPECT_TRUE(exists(u"SOFTWARE\\Tree"));
}

TEST_F(RegistryKeys, VolatileKeysStayOutOfTheFilesAndGoWithARestart) {
  Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex");
  // REG_OPTION_VOLATILE keeps the key in memory only, and its children must be volatile too.
  const auto volatileKey =
      Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Session", KEY_ALL_ACCESS, REG_OPTION_VOLATILE);
  SetDword(volatileKey.get(), u"pid", 42);
  Create(volatileKey.get(), u"inner", KEY_ALL_ACCESS, REG_OPTION_VOLATILE);
  UniqueKey stable;
  EXPECT_EQ(
      RegCreateKeyExW(volatileKey.get(), u"stable", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, stable.put(), nullptr),
      ERROR_CHILD_MUST_BE_VOLATILE);

  // The earlier creates have already saved the file, so its text shows what is kept on disk.
  std::ifstream file(root() / "registry" / "HKEY_LOCAL_MACHINE.reg");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[SOFTWARE\\Halvex]"), std::string::npos);
  EXPECT_EQ(text.find("Session"), std::string::npos);

  UniqueKey again;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Session\\inner", KEY_READ, again), ERROR_SUCCESS);
  // After the restart the volatile subtree is gone, while the stable parent loads from the file.
  plat::SimulateMachineRestart();
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Session", KEY_READ, again), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", KEY_READ, again), ERROR_SUCCESS);
}

TEST_F(RegistryKeys, KeySecurityIsReadAndReplacedByParts) {
  const auto key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Secured");
  DWORD size = 0;
  // A null buffer returns the needed size in size with ERROR_INSUFFICIENT_BUFFER, and that size is
  // then used for the real read.
  ASSERT_EQ(RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(size, sizeof(SECURITY_DESCRIPTOR_RELATIVE));
  std::vector<BYTE> original(size);
  ASSERT_EQ(RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, original.data(), &size), ERROR_SUCCESS);
  const auto* header = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(original.data());
  EXPECT_EQ(header->Control & (SE_SELF_RELATIVE | SE_DACL_PRESENT), SE_SELF_RELATIVE | SE_DACL_PRESENT);
  // The owner was not asked for, so its offset is 0.
  EXPECT_EQ(header->Owner, 0u) << "only the part asked for";
  ASSERT_NE(header->Dacl, 0u);

  // Everyone (S-1-1-0) gets full control: an ACL of one entry, set through an absolute
  // descriptor as the key-access code builds it.
  alignas(4) BYTE acl[8 + 8 + 12] = {ACL_REVISION,
                                     0,
                                     sizeof acl,
                                     0,
                                     1,
                                     0,
                                     0,
                                     0,  // header
                                     ACCESS_ALLOWED_ACE_TYPE,
                                     OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                     20,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0x10,  // GENERIC_ALL
                                     1,
                                     1,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     1,
                                     0,
                                     0,
                                     0,
                                     0};  // S-1-1-0
  SECURITY_DESCRIPTOR absolute{};
  absolute.Revision = SECURITY_DESCRIPTOR_REVISION;
  absolute.Control = SE_DACL_PRESENT;
  absolute.Dacl = reinterpret_cast<PACL>(acl);
  // The descriptor is absolute, with Dacl pointing at acl. The key stores it in self-relative
  // form.
  ASSERT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &absolute), ERROR_SUCCESS);

  std::vector<BYTE> changed(256);
  size = static_cast<DWORD>(changed.size());
  ASSERT_EQ(RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, changed.data(), &size),
            ERROR_SUCCESS);
  const auto* after = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(changed.data());
  // Dacl is a byte offset into the self-relative buffer. The ACL found there must equal the one
  // that was set.
  EXPECT_EQ(std::vector<BYTE>(changed.begin() + after->Dacl, changed.begin() + after->Dacl + sizeof acl),
            std::vector<BYTE>(acl, acl + sizeof acl));
  // Only the DACL was replaced, so the owner is still present.
  EXPECT_NE(after->Owner, 0u) << "the owner was kept";

  UniqueKey readOnly;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Secured", KEY_READ, readOnly), ERROR_SUCCESS);
  // KEY_READ does not include WRITE_DAC.
  EXPECT_EQ(RegSetKeySecurity(readOnly.get(), DACL_SECURITY_INFORMATION, &absolute), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr), ERROR_INVALID_PARAMETER);
}

// A DACL that lets Users read: the descriptor given when the key is made.
struct ReadersOnly {
  // acl has 64 bytes, enough for the ACL header and one entry with a two-part SID. AclSize records
  // the used size, which Acl() returns.
  ReadersOnly() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0,
                                         0, &users));
    EXPECT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
    EXPECT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, KEY_READ, users));
    EXPECT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl), FALSE));
  }
  // users comes from AllocateAndInitializeSid and must be released with FreeSid.
  ~ReadersOnly() { FreeSid(users); }
  std::vector<BYTE> Acl() const {
    const auto* header = reinterpret_cast<const ACL*>(acl);
    return std::vector<BYTE>(acl, acl + header->AclSize);
  }

  PSID users = nullptr;
  alignas(4) BYTE acl[64] = {};
  SECURITY_DESCRIPTOR descriptor{};
  // attributes points at descriptor, which points at acl, so the object must stay in place while
  // attributes is passed to a call.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
};

// The DACL a key's descriptor holds, empty when it has none.
std::vector<BYTE> DaclOf(HKEY key) {
  std::vector<BYTE> bytes(512);
  DWORD size = static_cast<DWORD>(bytes.size());
  EXPECT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, bytes.data(), &size), ERROR_SUCCESS);
  const auto* header = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(bytes.data());
  // An offset of 0 means the descriptor has no DACL, which gives an empty vector.
  if (header->Dacl == 0) return {};
  const auto* acl = reinterpret_cast<const ACL*>(bytes.data() + header->Dacl);
  return std::vector<BYTE>(bytes.begin() + header->Dacl, bytes.begin() + header->Dacl + acl->AclSize);
}

TEST_F(RegistryKeys, AKeyTakesTheDescriptorItIsCreatedWithAndKeepsItsOwnOnceItExists) {
  const ReadersOnly readers;
  DWORD disposition = 0;
  UniqueKey created;
  // The ANSI create takes the descriptor through attributes and applies it only to the key it
  // newly makes.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvex\\Nrx", 0, nullptr, 0, KEY_ALL_ACCESS,
                            &readers.attributes, created.put(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // The DACL lets Users only read, yet the handle from the create holds KEY_ALL_ACCESS, so the
  // write succeeds.
  EXPECT_EQ(SetDword(created.get(), u"granted", 1), ERROR_SUCCESS) << "the creator's handle has what it asked for";
  EXPECT_EQ(DaclOf(created.get()), readers.Acl());
  std::vector<BYTE> owner(256);
  DWORD size = static_cast<DWORD>(owner.size());
  ASSERT_EQ(RegGetKeySecurity(created.get(), OWNER_SECURITY_INFORMATION, owner.data(), &size), ERROR_SUCCESS);
  EXPECT_NE(reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(owner.data())->Owner, 0u)
      << "a part the descriptor lacks is the one every new key has";
  UniqueKey halvex;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex", KEY_READ, halvex), ERROR_SUCCESS);
  // The parent created on the way did not get the given descriptor.
  EXPECT_NE(DaclOf(halvex.get()), readers.Acl()) << "a key made on the way keeps the default";

  SECURITY_DESCRIPTOR open{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  SECURITY_ATTRIBUTES openAttributes{sizeof openAttributes, &open, FALSE};
  UniqueKey again;
  // The key exists, so the null-DACL descriptor is ignored and the key keeps the DACL it was made
  // with.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Nrx", 0, nullptr, 0, KEY_READ, &openAttributes,
                            again.put(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(DaclOf(again.get()), readers.Acl());

  // A zeroed descriptor has revision 0. Creation fails, no handle is given back and no key is
  // made.
  SECURITY_DESCRIPTOR broken{};  // revision 0: no descriptor
  SECURITY_ATTRIBUTES brokenAttributes{sizeof brokenAttributes, &broken, FALSE};
  UniqueKey refused;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Broken", 0, nullptr, 0, KEY_ALL_ACCESS,
                            &brokenAttributes, refused.put(), nullptr),
            ERROR_INVALID_SECURITY_DESCR);
  EXPECT_EQ(refused.get(), nullptr);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Broken", KEY_READ, refused), ERROR_FILE_NOT_FOUND);

  // Attributes with no descriptor give the default DACL, the same one the parent got.
  SECURITY_ATTRIBUTES noDescriptor{sizeof noDescriptor, nullptr, FALSE};
  UniqueKey plain;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Plain", 0, nullptr, 0, KEY_ALL_ACCESS,
                            &noDescriptor, plain.put(), nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(DaclOf(plain.get()), DaclOf(halvex.get()));
}

TEST_F(RegistryKeys, AnsiDeletesOfValuesAndKeysActAsTheWideOnes) {
  const auto key = Create(HKEY_CURRENT_USER, u"Software\\Halvex\\Ansi\\inner");
  UniqueKey parent;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Halvex\\Ansi", KEY_ALL_ACCESS, parent), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(parent.get(), u"pipeName", 1), ERROR_SUCCESS);
  // The ANSI name is matched regardless of case, and a second delete finds nothing.
  EXPECT_EQ(RegDeleteValueA(parent.get(), "PIPENAME"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(parent.get(), "PIPENAME"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Halvex\\Ansi"), ERROR_ACCESS_DENIED) << "has a sub-key";
  // The sub-key named in upper case is the same key as "inner". Once it is gone, its parent can be
  // deleted.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Halvex\\Ansi\\INNER"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Halvex\\Ansi"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Halvex\\Ansi"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
