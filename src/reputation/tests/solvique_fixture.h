// What the reputation client's tests share: a logger that keeps the lines, address
// helpers, and a client whose reputation service reaches the loopback cloud double and
// whose calls into the service a test can watch or fail.
#pragma once

#include "reputation/solvique.h"
#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/rating/sq_query_fields.h"

#include "shared/net/fire_address.h"

#include <ptxtest/loopback_cloud.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/test_pki.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace solviquetest {

inline std::string Text(const FireAddress& address) { return plat::Utf16ToUtf8(FireAddressToString(&address)); }

inline FireAddress V4(BYTE a, BYTE b, BYTE c, BYTE d) { return MakeFireAddress(4, {a, b, c, d}); }

// "fe80::1" and the like: the leading bytes and the last one.
inline FireAddress V6(std::initializer_list<BYTE> head, BYTE last) {
  FireAddress address = MakeFireAddress(6, head);
  address.address[15] = last;
  return address;
}

class RecordingLogger final : public ILogger {
 public:
  using ILogger::Log;
  void Log(DWORD level, LPCWSTR format, plat::FormatArgs args) override {
    std::lock_guard guard(lock_);
    lines_.push_back(std::to_string(level) + " " + plat::Utf16ToUtf8(plat::FormatWV(format, args)));
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  // The lines that begin with `prefix` ("3 [SqSDK] Score").
  std::vector<std::string> Starting(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines())
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }
  bool Has(const std::string& prefix) { return !Starting(prefix).empty(); }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// One rating as the service was asked for it.
struct SeenRating {
  std::string address1;
  std::uint16_t port1 = 0;
  std::string address2;
  std::uint16_t port2 = 0;
  std::uint8_t protocol = 0;
  std::uint32_t flags = 0;
  std::map<std::uint32_t, std::string> fields;  // query fields by type
};

// What the client gave the service, and what the test makes the service answer. One
// client per test at a time.
struct SdkProbe {
  static SdkProbe& Get() {
    static SdkProbe probe;
    return probe;
  }
  void Reset(std::uint16_t port) {
    std::lock_guard guard(lock);
    cloudPort = port;
    configureResult = 0;
    rateResult = 0;
    timeoutMicros = -1;
    configuredHost.clear();
    ratings.clear();
  }
  std::vector<SeenRating> Ratings() {
    std::lock_guard guard(lock);
    return ratings;
  }

  std::mutex lock;
  std::uint16_t cloudPort = 0;
  int configureResult = 0;  // 0: the service's own
  int rateResult = 0;       // 0: the service rates; else this result without asking it
  std::int64_t timeoutMicros = -1;
  std::string configuredHost;
  int configuredPort = 0;
  std::vector<uint32_t> credentialLengths;  // certificate, key, CA
  std::vector<SeenRating> ratings;
};

inline std::string AddressText(const Drel_Addr* address) {
  char text[64] = {};
  Drel_AddrToString(address, text, sizeof text);
  return text;
}

inline SolviqueSdkCalls ProbedCalls() {
  SolviqueSdkCalls calls;
  calls.configureInternal = [](sq_handle* handle, const char* device, const char* host, int32_t port,
                               const char* certificate, uint32_t certificateLength, const char* key,
                               uint32_t keyLength, const char* ca, uint32_t caLength) {
    SdkProbe& probe = SdkProbe::Get();
    std::uint16_t cloudPort = 0;
    int result = 0;
    {
      std::lock_guard guard(probe.lock);
      probe.configuredHost = host != nullptr ? host : "";
      probe.configuredPort = port;
      probe.credentialLengths = {certificateLength, keyLength, caLength};
      cloudPort = probe.cloudPort;
      result = probe.configureResult;
    }
    // Always the double on loopback, whatever host the client names.
    const int own = SQ_NetLookupConfigureInternal(handle, device, "127.0.0.1", cloudPort, certificate, certificateLength, key,
                                                  keyLength, ca, caLength);
    return result != 0 ? result : own;
  };
  calls.configureSettings = [](sq_handle* handle, int32_t connections, int64_t timeoutMicros, int32_t attempts) {
    {
      std::lock_guard guard(SdkProbe::Get().lock);
      SdkProbe::Get().timeoutMicros = timeoutMicros;
    }
    return SQ_NetLookupConfigureSettings(handle, connections, timeoutMicros, attempts);
  };
  calls.rateConnection = [](sq_handle* handle, const Drel_Addr* address1, uint16_t port1, const Drel_Addr* address2,
                            uint16_t port2, uint8_t protocol, uint32_t flags, sq_attributes* attributes) {
    SeenRating seen{AddressText(address1), port1, AddressText(address2), port2, protocol, flags, {}};
    sqsdk::ForEachField(attributes->fields.get(), [&](const sq_query_field& field) {
      seen.fields[field.type].assign(reinterpret_cast<const char*>(field.value()), field.length);
      return true;
    });
    int forced = 0;
    {
      std::lock_guard guard(SdkProbe::Get().lock);
      SdkProbe::Get().ratings.push_back(seen);
      forced = SdkProbe::Get().rateResult;
    }
    if (forced != 0) return forced;
    return SQ_RateConnection(handle, address1, port1, address2, port2, protocol, flags, attributes);
  };
  return calls;
}

// The client with its service pointed at the cloud double and its protected parts in
// reach. The service is stopped when the client goes.
class ProbedSolvique : public CSolvique {
 public:
  explicit ProbedSolvique(ILogger* owner) : CSolvique(owner, ProbedCalls()) {}
  ~ProbedSolvique() override {
    Stop();
    StopSdk();
  }
  using CSolvique::CacheVerdict;
  using CSolvique::ExchangeStarted;
  // The configuration the engine gives by default, trusting the test authority.
  void Configure(DWORD timeoutSeconds = 2, DWORD maxFaults = 10, DWORD holdSeconds = 3600) {
    const std::string ca = ptxtest::TestPki::Get().Ca().CertificatePem();
    SetConfig("device-1", "127.0.0.1", "serial-1", nullptr, nullptr, ca.c_str(), timeoutSeconds, maxFaults,
              holdSeconds, FALSE);
  }
};

// A connection of a program from the local address to a remote one.
inline SolviqueConnection Connection(const FireAddress& remote, USHORT remotePort, BYTE protocol = 6,
                                     DWORD inbound = 0, const FireAddress& local = V4(10, 0, 0, 5),
                                     USHORT localPort = 50000) {
  SolviqueConnection connection;
  connection.processId = 1234;
  connection.path = u"C:\\Program Files\\App\\app.exe";
  for (BYTE i = 0; i < 16; ++i) connection.md5[i] = static_cast<BYTE>(0xA0 + i);
  connection.protocol = protocol;
  connection.inbound = inbound;
  connection.remoteAddress = remote;
  connection.localAddress = local;
  connection.remotePort = remotePort;
  connection.localPort = localPort;
  connection.remoteDomain = u"example.test";
  return connection;
}

inline ptxtest::CloudRating Reputation(std::int16_t reputation) {
  ptxtest::CloudRating rating;
  rating.reputation = reputation;
  rating.timeToLive = 300;
  return rating;
}

}  // namespace solviquetest
