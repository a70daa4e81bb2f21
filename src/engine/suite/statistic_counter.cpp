/*
 * Counts one statistic with a saturating atomic add and reports values to the suite's lightweight
 * API under the counter's group and name, logging each failure with its COM error text. Add and
 * Submit are independent: Submit reports only the value it is given, never the count kept here.
 */
#include "engine/suite/statistic_counter.h"

#include "engine/suite/qarn_helper.h"
#include "shared/logging/logging.h"

#include <comdef.h>

void CStatisticCounter::Add(ULONG count) {
  ULONG current = m_count.load();
  ULONG next = 0;
  do {
    // Saturates at 0xFFFFFFFF: current 0xFFFFFFF0 plus 0x20 stores 0xFFFFFFFF. When another thread
    // changed the count first, the exchange fails, reloads current and the next value is computed
    // again.
    next = count > 0xFFFFFFFF - current ? 0xFFFFFFFF : current + count;
  } while (!m_count.compare_exchange_weak(current, next));
}

HRESULT CStatisticCounter::Submit(ULONG count) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_UI4;
  value.ulVal = count;
  const HRESULT hr = CQarnHelper::LightWeightApi().ReportStatisticData(m_group.c_str(), m_name.c_str(), value, 0);
  if (FAILED(hr)) {
    ETW_LOG(4, u"HvCounterCache", u"CStatisticCounter::Submit", u"ReportStatisticData returned error: 0x%x (%s) for %s",
            hr, std::u16string(_com_error(hr).ErrorMessage()), m_name);
  } else {
    ETW_LOG(1, u"HvCounterCache", u"CStatisticCounter::Submit", u"ReportStatisticData succeeded for %s", m_name);
  }
  return hr;
}

CStatisticCounter& InboundConnectionBlockedCounter() {
  static CStatisticCounter counter(u"PTX\\Activity", u"TotalInboundConnectionBlocked");
  return counter;
}
