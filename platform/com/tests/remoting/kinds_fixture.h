// A KindsObject and a sink, and a proxy of IKinds whose calls reach the object through
// the table's stub (see loopback.h).
#pragma once

#include "kinds_interface.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <optional>

class KindsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ATL::CComObject<kinds::KindsObject>::CreateInstance(&object_), S_OK);
    objectRef_ = object_->GetUnknown();
    ASSERT_EQ(ATL::CComObject<kinds::SinkObject>::CreateInstance(&sink_), S_OK);
    sinkRef_ = sink_->GetUnknown();
    proxy_.emplace(kinds::KindsTable(), objectRef_, marshaller_);
  }

  IKinds* Proxy() { return proxy_->Get(); }
  loopback::Context& Context() { return proxy_->context; }

  loopback::ObjectList marshaller_;
  ATL::CComObject<kinds::KindsObject>* object_ = nullptr;
  ATL::CComPtr<IUnknown> objectRef_;
  ATL::CComObject<kinds::SinkObject>* sink_ = nullptr;
  ATL::CComPtr<IUnknown> sinkRef_;
  std::optional<loopback::Proxy<IKinds>> proxy_;
};
