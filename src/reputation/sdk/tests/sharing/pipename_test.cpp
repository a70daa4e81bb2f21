#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "reputation/sdk/crypto/drel_base64.h"
#include "reputation/sdk/sharing/sq_ipc_pipename.h"
#include "reputation/sdk/sharing/sq_ipc_stream_mask.h"

// A named namespace: in a unity batch the helpers must not meet other tests' names.
namespace pipename_test {

using ptxtest::UniqueKey;

class PipeName : public ptxtest::MachineTest {
 protected:
  // The key of a location, opened for everything.
  static UniqueKey Key(HKEY root, const char* subkey) {
    // RegCreateKeyExA opens the key when it exists and creates it otherwise, so Key serves both to
    // inspect a published name and to prepare a location.
    UniqueKey key;
    EXPECT_EQ(RegCreateKeyExA(root, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    return key;
  }
  // The published path, or "" when the lookup fails.
  static std::string Lookup(const sq_ipc_registry_location* location) {
    char path[SQ_IPC_PIPE_PATH_SIZE];
    uint32_t length = 0;
    // A missing key, a malformed value or a short buffer all read as the empty string here.
    if (sq_ipc_pipename_lookup(path, sizeof path, &length, location) != 1) return "";
    // The reported length counts the terminator, one more than strlen of the path.
    EXPECT_EQ(length, std::strlen(path) + 1);
    return path;
  }
  static bool KeyExists(HKEY root, const char* subkey) {
    UniqueKey key;
    return RegOpenKeyExA(root, subkey, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
  }
};

TEST_F(PipeName, APublishedNameIsReadBackAsItsPipePath) {
  // nullptr stands for the default location, SQ_IPC_PIPENAME_DEFAULT_SUBKEY under
  // HKEY_LOCAL_MACHINE, where the publish below writes the value read back further down.
  EXPECT_EQ(Lookup(nullptr), "") << "nothing published yet";
  ASSERT_EQ(sq_ipc_pipename_publish(nullptr, "AbC+/09"), 1);
  EXPECT_EQ(Lookup(nullptr), "\\\\.\\pipe\\AbC+/09");
  // A location with a null root falls back to the default as a whole; its own subkey is not used.
  const sq_ipc_registry_location partial{nullptr, "Software\\Other", nullptr};
  EXPECT_EQ(Lookup(&partial), "\\\\.\\pipe\\AbC+/09") << "a location without a root is the default";
  UniqueKey key = Key(HKEY_LOCAL_MACHINE, SQ_IPC_PIPENAME_DEFAULT_SUBKEY);
  char stored[16] = {};
  DWORD size = sizeof stored;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(key.get(), "pipename", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // AbC+/09 is seven characters, so eight bytes with the terminator.
  EXPECT_EQ(size, 8u) << "stored with its terminator";

  // A user location is separate: publishing there leaves the default name as it was.
  const sq_ipc_registry_location user{HKEY_CURRENT_USER, "Software\\Halvex\\Sharing", nullptr};
  EXPECT_EQ(Lookup(&user), "");
  ASSERT_EQ(sq_ipc_pipename_publish(&user, "mine"), 1);
  EXPECT_EQ(Lookup(&user), "\\\\.\\pipe\\mine");
  EXPECT_EQ(Lookup(nullptr), "\\\\.\\pipe\\AbC+/09");

  // An empty or null name is refused, and on a key that does not exist yet nothing is created.
  EXPECT_EQ(sq_ipc_pipename_publish(&user, ""), 0);
  EXPECT_EQ(sq_ipc_pipename_publish(&user, nullptr), 0);
  const sq_ipc_registry_location untouched{HKEY_CURRENT_USER, "Software\\Untouched", nullptr};
  EXPECT_EQ(sq_ipc_pipename_publish(&untouched, ""), 0);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Untouched")) << "an empty name touches nothing";
}

TEST_F(PipeName, AKeyCreatedForTheNameTakesTheLocationsSecurity) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  // Builds a DACL with a single entry granting KEY_ALL_ACCESS to the local system account.
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  // An ACL must start on a 4-byte boundary; 64 bytes hold the header and the one entry.
  alignas(4) BYTE acl[64] = {};
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, KEY_ALL_ACCESS, system));
  FreeSid(system);
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl), FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  const sq_ipc_registry_location machine{HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvex\\Service\\Pipe", &attributes};

  ASSERT_EQ(sq_ipc_pipename_publish(&machine, "guarded"), 1);
  UniqueKey key;
  // READ_CONTROL is all that reading the key's security needs.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, machine.subkey, 0, READ_CONTROL, key.put()), ERROR_SUCCESS);
  std::vector<BYTE> security(256);
  DWORD size = static_cast<DWORD>(security.size());
  ASSERT_EQ(RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, security.data(), &size), ERROR_SUCCESS);
  // RegGetKeySecurity fills a self-relative descriptor, in which Dacl is a byte offset from the
  // start of the buffer.
  const auto* header = reinterpret_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(security.data());
  ASSERT_NE(header->Dacl, 0u);
  const auto* stored = reinterpret_cast<const ACL*>(security.data() + header->Dacl);
  const auto* given = reinterpret_cast<const ACL*>(acl);
  ASSERT_EQ(stored->AclSize, given->AclSize);
  // Equal bytes show that the key was created with the location's security attributes.
  EXPECT_EQ(std::memcmp(stored, given, given->AclSize), 0);
}

// The stored value must be a name: REG_SZ, 1 to 246 7-bit characters, one terminator.
TEST_F(PipeName, OnlyAWellFormedValueIsAName) {
  // Each case overwrites the pipename value with raw bytes, then looks it up from the same
  // location.
  const sq_ipc_registry_location location{HKEY_CURRENT_USER, "Software\\Halvex\\Lookup", nullptr};
  UniqueKey key = Key(HKEY_CURRENT_USER, location.subkey);
  const std::string longest(246, 'n');
  const struct {
    const char* name;
    DWORD type;
    std::string data;  // stored as given, terminators included
    std::string path;  // "" when refused
  } cases[] = {
      {"a plain name", REG_SZ, std::string("pipe", 5), "\\\\.\\pipe\\pipe"},
      {"246 characters", REG_SZ, longest + '\0', "\\\\.\\pipe\\" + longest},
      {"247 characters", REG_SZ, longest + "x" + '\0', ""},
      {"longer than the buffer", REG_SZ, std::string(400, 'n') + '\0', ""},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, std::string("pipe", 5), ""},
      {"REG_BINARY", REG_BINARY, std::string("pipe", 5), ""},
      {"empty", REG_SZ, std::string(1, '\0'), ""},
      {"no bytes", REG_SZ, "", ""},
      {"a byte of 0x80", REG_SZ, std::string("pi\x80pe", 6), ""},
      {"an extra byte after the terminator", REG_SZ, std::string("pipe\0\0", 6), ""},
      {"no terminator", REG_SZ, "pipe", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The size passed is the string's own, so embedded terminators are stored and a missing
    // terminator stays missing.
    ASSERT_EQ(RegSetValueExA(key.get(), "pipename", 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(Lookup(&location), c.path);
  }

  // The buffer must hold the path; without one only its length is asked for.
  ASSERT_EQ(sq_ipc_pipename_publish(&location, "abcde"), 1);
  // The path for abcde is 9 + 5 + 1 = 15 bytes: a 15-byte buffer is exactly enough, and 14 is
  // refused.
  char path[15];
  uint32_t length = 0;
  EXPECT_EQ(sq_ipc_pipename_lookup(path, 15, &length, &location), 1);
  EXPECT_STREQ(path, "\\\\.\\pipe\\abcde");
  EXPECT_EQ(sq_ipc_pipename_lookup(path, 14, &length, &location), 0);
  // With no buffer and a size of 0 only the needed length is reported; with neither a buffer nor a
  // length pointer the call has nothing to return and fails.
  EXPECT_EQ(sq_ipc_pipename_lookup(nullptr, 0, &length, &location), 1);
  EXPECT_EQ(length, 15u);
  EXPECT_EQ(sq_ipc_pipename_lookup(path, sizeof path, nullptr, &location), 1);
  EXPECT_EQ(sq_ipc_pipename_lookup(nullptr, 0, nullptr, &location), 0);
  const sq_ipc_registry_location missing{HKEY_CURRENT_USER, "Software\\Nobody", nullptr};
  // A location whose key does not exist fails the lookup.
  EXPECT_EQ(sq_ipc_pipename_lookup(path, sizeof path, &length, &missing), 0);
}

TEST_F(PipeName, PathsAreMadeOfNamesUpTo246Characters) {
  uint32_t length = 99;
  // With no buffer, only the size needed is reported: 15 for abcde.
  EXPECT_EQ(sq_ipc_pipename_make_path(nullptr, 0, &length, "abcde"), 1);
  EXPECT_EQ(length, 15u);
  char path[SQ_IPC_PIPE_PATH_SIZE];
  const std::string longest(246, 'z');
  // 246 characters give a 255-character path, 256 bytes with its terminator, which fits
  // SQ_IPC_PIPE_PATH_SIZE.
  ASSERT_EQ(sq_ipc_pipename_make_path(path, sizeof path, &length, longest.c_str()), 1);
  EXPECT_EQ(std::strlen(path), 255u);
  EXPECT_EQ(length, 256u);
  // One byte short fails, yet length still carries the 256 bytes needed.
  EXPECT_EQ(sq_ipc_pipename_make_path(path, 255, &length, longest.c_str()), 0) << "one byte short";
  EXPECT_EQ(length, 256u) << "the size it needs";
  const std::string tooLong = longest + "z";
  // A null, empty or 247-character name is refused, and the length is set to 0 each time.
  for (const char* refused : {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
    length = 99;
    EXPECT_EQ(sq_ipc_pipename_make_path(path, sizeof path, &length, refused), 0);
    EXPECT_EQ(length, 0u);
  }
}

TEST_F(PipeName, UnpublishingWithdrawsOnlyTheName) {
  const sq_ipc_registry_location shared{HKEY_CURRENT_USER, "Software\\Halvex\\Shared", nullptr};
  ASSERT_EQ(sq_ipc_pipename_publish(&shared, "name"), 1);
  {
    UniqueKey key = Key(HKEY_CURRENT_USER, shared.subkey);
    const DWORD other = 5;
    // A second value beside the name gives the key something else to keep after the name is
    // withdrawn.
    ASSERT_EQ(RegSetValueExA(key.get(), "other", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&other), sizeof other),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(sq_ipc_pipename_unpublish(&shared), 1);
  EXPECT_EQ(Lookup(&shared), "");
  ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, shared.subkey)) << "the key keeps another value";
  {
    UniqueKey key = Key(HKEY_CURRENT_USER, shared.subkey);
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key.get(), "other", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 5u);
  }
  EXPECT_EQ(sq_ipc_pipename_unpublish(&shared), 0) << "nothing left to withdraw";

  const sq_ipc_registry_location parent{HKEY_CURRENT_USER, "Software\\Halvex\\Parent", nullptr};
  ASSERT_EQ(sq_ipc_pipename_publish(&parent, "name"), 1);
  // A sub-key also keeps its parent from being deleted once the name is gone.
  Key(HKEY_CURRENT_USER, "Software\\Halvex\\Parent\\child");
  EXPECT_EQ(sq_ipc_pipename_unpublish(&parent), 1);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Halvex\\Parent\\child")) << "the key keeps its sub-key";

  ASSERT_EQ(sq_ipc_pipename_publish(nullptr, "name"), 1);
  EXPECT_EQ(sq_ipc_pipename_unpublish(nullptr), 1);
  // At the default location the name was the key's only content, so the key goes while its parent
  // stays.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, SQ_IPC_PIPENAME_DEFAULT_SUBKEY)) << "a key holding only the name goes";
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvex"));
  EXPECT_EQ(Lookup(nullptr), "");
  EXPECT_EQ(sq_ipc_pipename_unpublish(nullptr), 0);
}

// Drel_Base64Value answers 255 for a character outside the alphabet.
bool InBase64Alphabet(const std::string& name) {
  for (char c : name)
    if (Drel_Base64Value(c) == 255) return false;
  return true;
}

TEST(PipeNameDraw, DrawnNamesAreBase64TextThatNeverRepeats) {
  std::set<std::string> drawn;
  for (int i = 0; i < 10000; ++i) {
    char name[SQ_IPC_PIPENAME_GENERATED_SIZE];
    // The buffer is first filled with a non-zero byte, so a strlen of 31 shows that generate wrote
    // the terminator itself.
    std::memset(name, 0x7F, sizeof name);
    ASSERT_EQ(sq_ipc_pipename_generate(name, sizeof name), 1);
    ASSERT_EQ(std::strlen(name), 31u);
    ASSERT_TRUE(InBase64Alphabet(name)) << name;
    // Across 10000 draws no name may come twice.
    ASSERT_TRUE(drawn.insert(name).second) << "drawn twice: " << name;
  }
  char small[2] = {'x', 'x'};
  // A two-byte buffer gives one character and its terminator; a single byte, with no room for a
  // character, is refused.
  ASSERT_EQ(sq_ipc_pipename_generate(small, 2), 1);
  EXPECT_EQ(small[1], '\0');
  EXPECT_TRUE(InBase64Alphabet(std::string(small, 1)));
  EXPECT_EQ(sq_ipc_pipename_generate(small, 1), 0);
  EXPECT_EQ(sq_ipc_pipename_generate(nullptr, 32), 0);
}

TEST(StreamMask, MaskingActsAlikeAtEveryOffsetAndUndoesItself) {
  // The mask's four bytes are equal, which is why byte order does not matter in the comparison
  // below.
  static_assert((SQ_IPC_STREAM_MASK & 0xFF) * 0x01010101u == SQ_IPC_STREAM_MASK, "four equal bytes");
  const unsigned char plain[7] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x9E, 0x42};
  unsigned char bytes[7];
  std::memcpy(bytes, plain, sizeof bytes);
  ASSERT_EQ(sq_ipc_stream_mask(bytes, sizeof bytes, SQ_IPC_STREAM_MASK_APPLY), 1);
  // The first four bytes with the 32-bit mask (in either byte order: its bytes are equal),
  // the last three with its low byte.
  std::uint32_t group = 0;
  // The expected first four bytes: the plain bytes read as one 32-bit word and XORed with the
  // mask.
  std::memcpy(&group, plain, 4);
  group ^= SQ_IPC_STREAM_MASK;
  EXPECT_EQ(std::memcmp(bytes, &group, 4), 0);
  for (int i = 4; i < 7; ++i) EXPECT_EQ(bytes[i], plain[i] ^ (SQ_IPC_STREAM_MASK & 0xFF)) << i;

  // A reader unmasks what each read returned, ending anywhere in the stream.
  ASSERT_EQ(sq_ipc_stream_mask(bytes, 3, SQ_IPC_STREAM_MASK_REMOVE), 1);
  ASSERT_EQ(sq_ipc_stream_mask(bytes + 3, 4, SQ_IPC_STREAM_MASK_REMOVE), 1);
  EXPECT_EQ(std::memcmp(bytes, plain, sizeof plain), 0);

  // A mode value of 2 is refused.
  EXPECT_EQ(sq_ipc_stream_mask(bytes, sizeof bytes, 2), 0);
  EXPECT_EQ(std::memcmp(bytes, plain, sizeof plain), 0) << "a refused mode changes nothing";
  // Null bytes are refused, while a length of zero succeeds with nothing to do.
  EXPECT_EQ(sq_ipc_stream_mask(nullptr, 4, SQ_IPC_STREAM_MASK_APPLY), 0);
  EXPECT_EQ(sq_ipc_stream_mask(bytes, 0, SQ_IPC_STREAM_MASK_APPLY), 1);
}

}  // namespace pipename_test
