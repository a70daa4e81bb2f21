/*
 * Tests IsOasOn, which creates the scanner's COM class and calls GetOasStates. It reports on only
 * when the call succeeds, the result code passes and the low bit of the states is set; any other
 * outcome reads as off. ScannerDouble records what its out-parameters held on entry and answers
 * what each case sets. Each case expects exactly one log line under IsOasOn and checks that the
 * scanner was released.
 */
#include "shared/util/oas_state.h"

#include "shared/base/init_com.h"

#include "shared/tests/class_double.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// The scanner's object: answers what the test sets and records what it was given.
class ScannerDouble : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IHvQvAnn {
 public:
  BEGIN_COM_MAP(ScannerDouble)
  COM_INTERFACE_ENTRY(IHvQvAnn)
  END_COM_MAP()

  STDMETHODIMP GetOasStates(ULONG* states, LONG* result) override {
    givenStates = *states;
    givenResult = *result;
    *states = answerStates;
    *result = answerResult;
    return answer;
  }

  HRESULT answer = S_OK;
  ULONG answerStates = 0;
  LONG answerResult = 0;
  // Seeded with 0xFFFFFFFF and -1, so a test can see whether the caller zeroed both out-parameters
  // before the call.
  ULONG givenStates = 0xFFFFFFFF;
  LONG givenResult = -1;
};

class OasState : public ptxtest::MachineTest {
 protected:
  CInitCom com_;
};

TEST_F(OasState, ScannerAnswerDecidesAndEveryFailureReadsAsOff) {
  struct Answer {
    HRESULT hr;
    ULONG states;
    LONG result;
  };
  // A missing class is logged at level 1 with 0x80040154; a failing call or result code is logged
  // at level 2. The result code fails on 0x00010000 but passes on 0x06020000.
  const struct {
    const char* what;
    std::optional<Answer> scanner;  // none: the class is not registered
    BOOL on;
    ptxtest::LogLine line;
  } cases[] = {
      {"scanner absent", std::nullopt, FALSE, {1, u"IsOasOn", "Failed to create IHvQvAnn interface. hr=0x80040154"}},
      {"call fails",
       Answer{E_FAIL, 1, 0},
       FALSE,
       {2, u"IsOasOn", "Failed to get OAS states. hr=0x80004005, lResult=0x0"}},
      {"result code fails",
       Answer{S_OK, 1, 0x06020001},
       FALSE,
       {2, u"IsOasOn", "Failed to get OAS states. hr=0x0, lResult=0x6020001"}},
      {"the highest bit of the result code alone fails",
       Answer{S_OK, 1, 0x00010000},
       FALSE,
       {2, u"IsOasOn", "Failed to get OAS states. hr=0x0, lResult=0x10000"}},
      {"bits above the result code do not fail", Answer{S_OK, 1, 0x06020000}, TRUE, {1, u"IsOasOn", "OAS is on"}},
      {"only other bits set", Answer{S_OK, 0xFFFFFFFE, 0}, FALSE, {1, u"IsOasOn", "OAS is off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ptxtest::LogCapture log;
    auto scanner = ptxtest::MakeDouble<ScannerDouble>();
    std::optional<ptxtest::ScopedClassDouble> registration;
    if (c.scanner) {
      scanner->answer = c.scanner->hr;
      scanner->answerStates = c.scanner->states;
      scanner->answerResult = c.scanner->result;
      registration.emplace(CLSID_HvQvAnn, scanner);
    }
    EXPECT_EQ(IsOasOn(), c.on);
    EXPECT_EQ(log.LinesOf(u"IsOasOn"), std::vector<ptxtest::LogLine>{c.line});
    // Without a registration the scanner was never called, so the remaining checks do not apply.
    if (!c.scanner) continue;
    EXPECT_EQ(scanner->givenStates, 0u) << "out-parameters are zeroed first";
    EXPECT_EQ(scanner->givenResult, 0);
    EXPECT_EQ(scanner->m_dwRef, 2) << "the test's and the class object's references only";
  }
}

}  // namespace
