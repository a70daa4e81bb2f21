// An application alert the alerter asks the suite about: the program, its hash, the
// prompt type, its current permission (the answer replaces it when one is wanted).
#pragma once

#include "shared/settings/ptx_app_rule.h"

#include <windows.h>

#include <string>

struct CPtxAlertRequest {
  std::u16string path;
  Md5Hash hash{};
  USHORT promptType = 0;
  DWORD permission = 0;
  BOOL wantsAnswer = FALSE;
};
