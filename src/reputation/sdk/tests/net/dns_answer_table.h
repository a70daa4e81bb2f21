// A DNS client that answers from a table the test fills: address records and aliases of a
// name by record type, a status in place of answers, names of addresses. Answers can be held
// back until the test releases them, to catch lookups in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "reputation/sdk/net/drel_dns_client.h"
#include "reputation/sdk/threads/drel_thread_start.h"

namespace sdktest {

class DnsAnswerTable final : public drel::DnsClient {
 public:
  struct Answer {
    std::int32_t status = 0;
    drel::DnsRecordList records;
  };

  static drel::DnsRecord A(const std::string& name, const char* address);
  static drel::DnsRecord Aaaa(const std::string& name, const char* address);
  static drel::DnsRecord Cname(const std::string& name, const std::string& target);

  // Answers queries of `type` for the name; names not in the table do not exist (9003).
  void Add(const std::string& name, std::uint16_t type, Answer answer);
  // The name of an address text (IPv4 or IPv6), or the error its lookup gives; addresses not
  // in the table have no name (11001).
  void AddName(const std::string& address, const std::string& name);
  void AddNameError(const std::string& address, int error);

  // From now on answers wait until Release (each for at most a minute, then time-out 1460).
  void Hold();
  void Release();
  // Waits (at most 30 seconds) until `count` queries are held at the same time.
  bool WaitUntilHeld(std::size_t count);

  std::size_t QueryCount() const;

  std::int32_t Query(const char* name, std::uint16_t type, std::uint32_t options,
                     drel::DnsRecordList& records) noexcept override;
  int LookupName(int family, const unsigned char* address, char* name, std::size_t size) noexcept override;

 private:
  struct NameAnswer {
    int error = 0;
    std::string name;
  };
  static std::string AddressKey(int family, const unsigned char* address);
  static std::string AddressKey(const std::string& text);
  // False when the hold ran out before the release.
  bool WaitWhileHeld(std::unique_lock<std::mutex>& guard);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::pair<std::string, std::uint16_t>, Answer> answers_;
  std::map<std::string, NameAnswer> names_;
  bool holding_ = false;
  std::size_t held_ = 0;
  std::size_t queries_ = 0;
};

// Makes the table the current DNS client for its lifetime.
class ScopedDnsClient {
 public:
  explicit ScopedDnsClient(drel::DnsClient* client) : previous_(drel::InstallDnsClient(client)) {}
  ~ScopedDnsClient() { drel::InstallDnsClient(previous_); }
  ScopedDnsClient(const ScopedDnsClient&) = delete;
  ScopedDnsClient& operator=(const ScopedDnsClient&) = delete;

 private:
  drel::DnsClient* previous_;
};

// Makes the `failing`-th thread start from now on fail (1: the next one); the others start.
class ScopedFailingThreadStart {
 public:
  explicit ScopedFailingThreadStart(int failing);
  ~ScopedFailingThreadStart();
  ScopedFailingThreadStart(const ScopedFailingThreadStart&) = delete;
  ScopedFailingThreadStart& operator=(const ScopedFailingThreadStart&) = delete;

  int starts() const;

 private:
  drel::ThreadStarter previous_;
};

}  // namespace sdktest
