/*
 * Initialises the section with no spin count, throwing _com_error on failure.
 */
#include "shared/base/critical_section.h"

#include <comdef.h>

Fennrock::CCriticalSection::CCriticalSection() {
  if (!InitializeCriticalSectionAndSpinCount(&m_section, 0)) _com_issue_error(HRESULT_FROM_WIN32(GetLastError()));
}
