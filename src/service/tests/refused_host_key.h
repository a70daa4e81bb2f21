// The shared service host's "HvCoreSvc" key made so that nobody may write a value into
// it: an installation into that host is refused.
#pragma once

#include <ptxtest/unique_handle.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace servicetest {

inline void RefuseHostGroupKey() {
  ptxtest::UniqueKey group;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Platform\\HvSvcHost\\HvCoreSvc", 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, group.put(), nullptr),
            ERROR_SUCCESS);
  alignas(4) BYTE acl[64];
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION));
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(acl), FALSE));
  ASSERT_EQ(RegSetKeySecurity(group.get(), DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
}

}  // namespace servicetest
