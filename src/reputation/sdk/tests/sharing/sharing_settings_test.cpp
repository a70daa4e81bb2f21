// The settings of the sharing service that a handle keeps: security attributes copied with
// their descriptor in self-relative form, and the key of the pipe-name location, opened by
// the SDK where it has to be and closed only where the SDK opened it.
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/sharing/sharing_handle_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"
#include "reputation/sdk/transport/sq_netlookup.h"

namespace sharing_settings_test {

using Bytes = std::vector<unsigned char>;

// An absolute descriptor allowing Everyone to read, and its self-relative form.
class Descriptors {
 public:
  // The SID is freed right after AddAccessAllowedAce, because the ACE stored in acl_ holds its own
  // copy of it; the absolute descriptor only points at acl_, which is why the ACL and the
  // descriptor are members that live together.
  Descriptors() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    // The 28 bytes are 8 for the ACL header and 20 for one access-allowed ACE that carries the
    // one-subauthority world SID (4 header, 4 mask, 12 SID); a smaller buffer would make
    // AddAccessAllowedAce fail.
    EXPECT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl_), sizeof acl_, ACL_REVISION));
    EXPECT_TRUE(AddAccessAllowedAce(reinterpret_cast<PACL>(acl_), ACL_REVISION, GENERIC_READ, everyone));
    FreeSid(everyone);
    EXPECT_TRUE(InitializeSecurityDescriptor(&absolute_, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&absolute_, TRUE, reinterpret_cast<PACL>(acl_), FALSE));
    DWORD length = 0;
    // The first call only asks for the size: with a null buffer it fails and writes the length it
    // needs, and that length sizes relative_ for the second call.
    MakeSelfRelativeSD(&absolute_, nullptr, &length);
    relative_.resize(length);
    EXPECT_TRUE(MakeSelfRelativeSD(&absolute_, relative_.data(), &length));
  }

  PSECURITY_DESCRIPTOR absolute() { return &absolute_; }
  const Bytes& relative() const { return relative_; }

 private:
  // An ACL must be DWORD-aligned, which a plain byte array does not guarantee.
  alignas(4) BYTE acl_[8 + 20] = {};
  SECURITY_DESCRIPTOR absolute_{};
  Bytes relative_;
};

class SharingSettings : public sharingtest::SharingHandleTest {
 protected:
  SharingSettings() : SharingHandleTest(SQ_LOG_ERROR) {}

  // Fills both the pipe slot and the pipe-key slot with the same attributes; `flags` chooses which
  // of the two the SDK takes, so one helper can test each path on its own.
  int Apply(std::uint32_t flags, const SECURITY_ATTRIBUTES* attributes) {
    SQ_NetLookupSettings settings{};
    settings.size = sizeof settings;
    settings.flags = flags;
    settings.pipe_security_attributes = attributes;
    settings.pipe_key_security_attributes = attributes;
    return SQ_NetLookupConfigureSettingsExtended(handle_, &settings);
  }
  // Names `key` plus the fixed subkey "Sharing"; whether the SDK reopens the key or keeps it as
  // given is what the key test checks.
  int SetKey(HKEY key) {
    SQ_NetLookupSettings settings{};
    settings.size = sizeof settings;
    settings.flags = SQ_NETLOOKUP_PIPEKEY | SQ_NETLOOKUP_PIPEKEY_SUBKEY;
    settings.pipe_key = key;
    settings.pipe_subkey = "Sharing";
    return SQ_NetLookupConfigureSettingsExtended(handle_, &settings);
  }
  // True while `key` is still an open handle, because RegQueryInfoKeyW fails on a handle that has
  // been closed; the key test reads a false as "closed".
  static bool Open(HKEY key) {
    DWORD values = 0;
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS;
  }
};

TEST_F(SharingSettings, SecurityAttributesAreKeptWithASelfRelativeDescriptor) {
  Descriptors descriptors;
  // Twenty bytes is just the self-relative header with every offset zero, so the SDK measures a
  // length of 20 and refuses it with the first error text.
  Bytes tooShort(20, 0);
  tooShort[0] = SECURITY_DESCRIPTOR_REVISION;
  tooShort[3] = 0x80;  // self-relative, nothing in it
  Bytes otherRevision = descriptors.relative();
  // Only the revision byte changes, so the length checks pass and the descriptor fails validation
  // instead, which gives the second error text.
  otherRevision[0] = 2;
  Bytes relative = descriptors.relative();
  struct Case {
    const char* name;
    PSECURITY_DESCRIPTOR descriptor;
    BOOL inherit;
    int result;
    Bytes kept;
    std::string error;
  };
  const Case cases[] = {
      {"absolute", descriptors.absolute(), TRUE, 1, descriptors.relative(), ""},
      {"self-relative", relative.data(), FALSE, 1, descriptors.relative(), ""},
      {"none", nullptr, FALSE, 1, {}, ""},
      {"too short", tooShort.data(), FALSE, -1, {}, "GetSecurityDescriptorLength invalid size 20"},
      {"not a descriptor", otherRevision.data(), FALSE, -1, {}, "Invalid SecurityDescriptor received: error = 1338"},
  };
  // Every case runs once for the pipe's attributes and once for the key's, each flag sending them
  // to its own copy.
  for (const std::uint32_t flag : {SQ_NETLOOKUP_PIPE_SECATTR, SQ_NETLOOKUP_PIPEKEY_SECATTR}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (flag == SQ_NETLOOKUP_PIPE_SECATTR ? " (pipe)" : " (key)"));
      SECURITY_ATTRIBUTES attributes{sizeof attributes, c.descriptor, c.inherit};
      ASSERT_EQ(Apply(flag, &attributes), c.result);
      const auto messages = sdktest::TakeMessages(SQ_LOG_ERROR);
      if (!c.error.empty()) {
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.error), messages.end());
        // A refused change is checked only through the error it logged.
        continue;
      }
      const sqsdk::SqSecurityAttributesCopy& kept = flag == SQ_NETLOOKUP_PIPE_SECATTR
                                                        ? handle_->network.pipeSecurityAttributes
                                                        : handle_->network.pipeKey.securityAttributes;
      EXPECT_TRUE(kept.present);
      EXPECT_EQ(kept.inheritHandle, c.inherit != FALSE);
      EXPECT_EQ(kept.descriptor, c.kept);
      // A kept descriptor has to be valid on its own, which shows the copy is a whole
      // self-relative descriptor and not the caller's pointer.
      EXPECT_TRUE(kept.descriptor.empty() || IsValidSecurityDescriptor(const_cast<unsigned char*>(kept.descriptor.data())));
    }
  }
  relative.assign(relative.size(), 0);
  // The two refused cases come after "none" in the list, so an empty descriptor here shows a
  // refused descriptor replaced nothing.
  EXPECT_EQ(handle_->network.pipeSecurityAttributes.descriptor, Bytes{}) << "the last one taken had none";
  // Null attributes with the flag set clear the copy, so `present` goes false.
  ASSERT_EQ(Apply(SQ_NETLOOKUP_PIPE_SECATTR, nullptr), 1);
  EXPECT_FALSE(handle_->network.pipeSecurityAttributes.present);
}

TEST_F(SharingSettings, OnlyKeysTheSdkOpenedAreClosedByIt) {
  ptxtest::UniqueKey mine;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, mine.put(),
                            nullptr),
            ERROR_SUCCESS);
  // The caller's own key is opened again by the SDK: the handle holds a different HKEY and marks
  // it as opened, so it is the SDK's to close.
  ASSERT_EQ(SetKey(mine.get()), 1);
  const auto first = static_cast<HKEY>(handle_->network.pipeKey.key);
  EXPECT_NE(first, mine.get()) << "opened again";
  EXPECT_TRUE(handle_->network.pipeKey.opened);
  EXPECT_EQ(handle_->network.pipeKey.subKey, "Sharing");

  // HKEY_CURRENT_USER is opened anew as well instead of being kept as the predefined handle.
  ASSERT_EQ(SetKey(HKEY_CURRENT_USER), 1);
  const auto user = static_cast<HKEY>(handle_->network.pipeKey.key);
  EXPECT_NE(user, HKEY_CURRENT_USER) << "the current user's own key";
  EXPECT_TRUE(handle_->network.pipeKey.opened);
  // Setting a new key closes the key the SDK opened before, but never the caller's.
  EXPECT_FALSE(Open(first)) << "the SDK's previous key is closed";
  EXPECT_TRUE(Open(mine.get())) << "the caller's is not";

  // HKEY_LOCAL_MACHINE is kept as given and not marked opened, so the SDK will not close it; the
  // user key it opened before is closed.
  ASSERT_EQ(SetKey(HKEY_LOCAL_MACHINE), 1);
  EXPECT_EQ(handle_->network.pipeKey.key, HKEY_LOCAL_MACHINE) << "a root as it is";
  EXPECT_FALSE(handle_->network.pipeKey.opened);
  EXPECT_FALSE(Open(user));

  // A change that fails after the new key was opened keeps the key in force open.
  ASSERT_EQ(SetKey(mine.get()), 1);
  const auto kept = static_cast<HKEY>(handle_->network.pipeKey.key);
  // Asks for service mode along with the key; the change fails with -1 after the new key was
  // opened, and the key in force must stay the same and open.
  SQ_NetLookupSettings refused{};
  refused.size = sizeof refused;
  refused.flags = SQ_NETLOOKUP_PIPEKEY | SQ_NETLOOKUP_MODE;
  refused.pipe_key = mine.get();
  refused.mode = SQ_NETLOOKUP_MODE_SERVICE;  // no network manager runs to start the service
  EXPECT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &refused), -1);
  EXPECT_EQ(handle_->network.pipeKey.key, kept);
  EXPECT_TRUE(Open(kept));

  // Destroying the handle closes the key the SDK opened and leaves the caller's key open.
  DestroyHandle();
  EXPECT_FALSE(Open(kept)) << "closed with the handle";
  EXPECT_TRUE(Open(mine.get()));
}

}  // namespace sharing_settings_test
