// The access list of a file or folder as tests compare it: one text per entry.
#pragma once

#include "shared/tests/allocated_sid.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ptxtest {

inline AllocatedSid WellKnownSid(SID_IDENTIFIER_AUTHORITY authority, DWORD rid) {
  PSID sid = nullptr;
  EXPECT_TRUE(AllocateAndInitializeSid(&authority, 1, rid, 0, 0, 0, 0, 0, 0, 0, &sid));
  return AllocatedSid(sid);
}

// The entries of a file's access list, each as "<who> <type> <mask> <flags>" with who
// "Everyone", "Authenticated Users" or "other".
inline std::vector<std::string> AccessEntries(const std::u16string& path) {
  std::vector<std::string> entries;
  DWORD needed = 0;
  GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<BYTE> descriptor(needed);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (needed == 0 ||
      !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed) ||
      !GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    ADD_FAILURE() << "no access list";
    return entries;
  }
  const AllocatedSid everyone = WellKnownSid(SECURITY_WORLD_SID_AUTHORITY, SECURITY_WORLD_RID);
  const AllocatedSid users = WellKnownSid(SECURITY_NT_AUTHORITY, SECURITY_AUTHENTICATED_USER_RID);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    LPVOID ace = nullptr;
    if (!GetAce(dacl, i, &ace)) break;
    const auto* entry = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    const PSID who = const_cast<DWORD*>(&entry->SidStart);
    char text[64];
    std::snprintf(text, sizeof text, " %u 0x%X %u", entry->Header.AceType, entry->Mask, entry->Header.AceFlags);
    entries.push_back((EqualSid(who, everyone.get())   ? "Everyone"
                       : EqualSid(who, users.get()) ? "Authenticated Users"
                                                    : "other") +
                      std::string(text));
  }
  return entries;
}

}  // namespace ptxtest
