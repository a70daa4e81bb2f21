/*
 * Tests for the presence event by opening it and closing the handle at once.
 */
#include "shared/util/test_automation_mode.h"

bool IsAutomatedTestMode() {
  const HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, kTestAutomationEventName);
  if (event == nullptr) return false;
  CloseHandle(event);
  return true;
}
