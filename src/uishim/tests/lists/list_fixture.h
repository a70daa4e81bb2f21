// What the tests of the settings lists share: running a queued list operation to its
// answer on a recorded callback (or on the bus), and reading the answer's elements by
// their place in the argument array.
#pragma once

#include "uishim/facade/firewall_settings.h"
#include "uishim/tasks/shim_task.h"

#include <gtest/gtest.h>
#include <ptxtest/message_bus.h>
#include <ptxtest/patience.h>
#include <ptxtest/script_objects.h>
#include <win32/text/utf.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lists_test {

using ATL::CComVariant;

// One callback call, its elements addressed as the procedure built the array (the
// recorder keeps them in script order, that is reversed).
struct Answer {
  std::u16string name;
  std::vector<CComVariant> script;  // script order

  std::size_t Size() const { return script.size(); }
  const CComVariant& Element(std::size_t k) const { return script.at(script.size() - 1 - k); }
  // The elements of the column at array element `k`; empty for anything but a column.
  std::vector<CComVariant> Column(std::size_t k) const {
    std::vector<CComVariant> values;
    const CComVariant& column = Element(k);
    if (column.vt != (VT_ARRAY | VT_VARIANT) || column.parray == nullptr) return values;
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(column.parray, 1, &lower);
    SafeArrayGetUBound(column.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
      CComVariant value;
      SafeArrayGetElement(column.parray, &i, &value);
      values.push_back(value);
    }
    return values;
  }
  std::vector<std::string> Texts(std::size_t k) const {
    std::vector<std::string> texts;
    for (const auto& value : Column(k)) {
      CComVariant text;
      texts.push_back(SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.bstrVal != nullptr
                          ? plat::Utf16ToUtf8(text.bstrVal)
                          : "<" + std::to_string(value.vt) + ">");
    }
    return texts;
  }
  std::vector<LONG> Numbers(std::size_t k) const {
    std::vector<LONG> numbers;
    for (const auto& value : Column(k)) {
      CComVariant number;
      numbers.push_back(SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I4)) ? number.lVal : -999);
    }
    return numbers;
  }
  std::vector<VARTYPE> Types(std::size_t k) const {
    std::vector<VARTYPE> types;
    for (const auto& value : Column(k)) types.push_back(value.vt);
    return types;
  }
  std::string Text(std::size_t k) const {
    const CComVariant& value = Element(k);
    return value.vt == VT_BSTR && value.bstrVal != nullptr ? plat::Utf16ToUtf8(value.bstrVal) : std::string();
  }
  bool Succeeded() const { return Element(2).vt == VT_BOOL && Element(2).boolVal == VARIANT_TRUE; }
};

inline bool RunnerIdle() {
  return ptxtest::Eventually([] { return uishim::CShimUnifiedThread::AliveThreads() == 0; });
}

// Starts an operation of the facade (with the script's result object) and waits for the
// callback's next call and for the runner to be idle again.
inline std::optional<Answer> RunAndWait(ptxtest::CallbackRecorder& recorder,
                                        const std::function<HRESULT(const CComVariant& vtDisp, LONG*)>& start) {
  const std::size_t before = recorder.Calls().size();
  ptxtest::ScriptResult result({u"successful"});
  LONG plResult = 0x1234;
  EXPECT_EQ(start(result.AsVariant(), &plResult), S_OK);
  EXPECT_EQ(plResult, 0) << "a queued operation answers 0 at once";
  EXPECT_EQ(result.Value(u"successful"), CComVariant(true));
  if (!recorder.WaitForCalls(before + 1, ptxtest::kPatience) || !RunnerIdle()) return std::nullopt;
  const auto call = recorder.Calls().at(before);
  return Answer{call.name, call.arguments};
}

// The bus in this process with a recorder of the facade's list responses.
class BusWatch {
 public:
  BusWatch() : library_(ptxtest::InstallBuiltMessageBus()) {
    if (library_.table() != nullptr)
      recorder_.emplace(*library_.table(), u"Core\\.Firewall\\..*");
  }
  bool Ready() const { return recorder_ && recorder_->Subscribed(); }
  // The payloads published so far, once `count` have come.
  std::vector<std::u16string> Payloads(std::size_t count) {
    std::vector<std::u16string> payloads;
    if (!recorder_ || !recorder_->AwaitCount(count)) return payloads;
    for (const auto& record : recorder_->Records()) payloads.push_back(record.payload);
    return payloads;
  }
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    if (recorder_)
      for (const auto& record : recorder_->Records()) names.push_back(record.name);
    return names;
  }

 private:
  ptxtest::InProcessBus inProcess_;
  ptxtest::BusLibrary library_;
  std::optional<ptxtest::BusRecorder> recorder_;
};

}  // namespace lists_test
