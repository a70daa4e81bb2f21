// The automated-test harness as the service's test mode meets it: its mode, requests
// handed out in the order the test scripts them, and the responses it is sent, kept as
// their log texts ("id=3, param 1=\"1\"").
#pragma once

#include "shared/util/service_ut_helper.h"
#include "idl/ptx_service.h"

#include <atlbase.h>
#include <ptxtest/patience.h>
#include <ptxtest/stack_object.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace engine_test {

class HarnessDouble final : public ptxtest::StackObject<IPTXServiceUT> {
 public:
  STDMETHODIMP GetMode(LONG* value) override {
    *value = mode.load();
    return S_OK;
  }
  // The next scripted request; E_PENDING when none is left.
  STDMETHODIMP GetRequest(VARIANT* request) override {
    std::lock_guard guard(lock_);
    if (requests_.empty()) return E_PENDING;
    const HRESULT hr = VariantCopy(request, &requests_.front());
    requests_.pop_front();
    return hr;
  }
  STDMETHODIMP SetResponse(VARIANT* response) override {
    const std::u16string text = CPTXServiceUTHelper::FormatRequest(response);
    std::lock_guard guard(lock_);
    responses_.push_back(text);
    return S_OK;
  }

  void Script(const ATL::CComVariant& request) {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
  }
  // Requests not fetched yet.
  std::size_t Pending() {
    std::lock_guard guard(lock_);
    return requests_.size();
  }
  std::vector<std::u16string> Responses() {
    std::lock_guard guard(lock_);
    return responses_;
  }
  void ClearResponses() {
    std::lock_guard guard(lock_);
    responses_.clear();
  }
  // Whether the response arrives within the test's patience.
  bool Responded(const std::u16string& text) {
    return ptxtest::Eventually([&] {
      const auto responses = Responses();
      return std::find(responses.begin(), responses.end(), text) != responses.end();
    });
  }

  std::atomic<LONG> mode{0};

 private:
  std::mutex lock_;
  std::deque<ATL::CComVariant> requests_;
  std::vector<std::u16string> responses_;
};

// The log text of a response.
inline std::u16string Response(int id, std::vector<std::u16string> params = {}) {
  std::u16string text = u"id=" + plat::Utf8ToUtf16(std::to_string(id));
  for (std::size_t i = 0; i < params.size(); ++i)
    text += u", param " + plat::Utf8ToUtf16(std::to_string(i + 1)) + u"=\"" + params[i] + u"\"";
  return text;
}

}  // namespace engine_test
