// What the remoting tests share: a machine root of their own, this thread in the
// multithreaded apartment, the tables registered, peers that serve objects.
#pragma once

#include "remoting_packets.h"
#include "remoting_peer_process.h"
#include "remoting_test_interfaces.h"

#include <com/activation.h>
#include <com/remoting/marshal.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace remotingtest {

template <typename T>
struct Released {
  void operator()(T* object) const {
    if (object != nullptr) object->Release();
  }
};
template <typename T>
using Ptr = std::unique_ptr<T, Released<T>>;

template <typename T>
Ptr<T> Query(IUnknown* object, REFIID iid, HRESULT* result = nullptr) {
  void* found = nullptr;
  const HRESULT hr = object->QueryInterface(iid, &found);
  if (result != nullptr) *result = hr;
  return Ptr<T>(static_cast<T*>(found));
}

// The references an object of this process holds now.
inline ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

class RemotingTest : public ::testing::Test {
 protected:
  RemotingTest() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RegisterTestTables();
  }
  ~RemotingTest() override {
    plat::com::remoting::SetProcessPeerRule(nullptr);
    CoUninitialize();
  }

  std::filesystem::path Packet() const { return root_.path() / "calc.packet"; }

  // Starts a peer that serves a calculator in the apartment `apartment` ("sta", "mta"),
  // within `limits` ("sendPatience=300" ...), or (`mode` "kinds") the object of
  // kinds_interface.h.
  std::unique_ptr<PeerProcess> StartServer(const std::string& apartment, const std::string& mode = "serve",
                                           const std::vector<std::string>& limits = {}) {
    std::vector<std::string> args{mode, Packet().string(), apartment};
    args.insert(args.end(), limits.begin(), limits.end());
    auto server = std::make_unique<PeerProcess>(std::move(args));
    EXPECT_TRUE(server->SaysLine("ready")) << server->Output();
    return server;
  }
  template <typename I = ITestCalc>
  Ptr<I> Unmarshal(HRESULT expected = S_OK) {
    I* object = nullptr;
    EXPECT_EQ(UnmarshalFromFile(Packet(), __uuidof(I), reinterpret_cast<void**>(&object)), expected);
    return Ptr<I>(object);
  }

  ptxtest::ScopedMachineRoot root_;
};

}  // namespace remotingtest
