// Registry keys made so that nobody may write into them: the shared service host's
// "HvCoreSvc" key refuses an installation into that host.
#pragma once

#include <ptxtest/unique_handle.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace servicetest {

// Creates `path` under `root` (when missing) with an empty access list.
inline void RefuseKey(HKEY root, LPCWSTR path, REGSAM view = 0) {
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  alignas(4) BYTE acl[64];
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl), FALSE));
  ASSERT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
}

inline void RefuseHostGroupKey() {
  RefuseKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Platform\\HvSvcHost\\HvCoreSvc", KEY_WOW64_64KEY);
}

}  // namespace servicetest
