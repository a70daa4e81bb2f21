/*
 * A fake DNS client that answers from tables the test fills. Forward queries are looked up by
 * lower-cased name and record type, and reverse lookups by family plus raw address bytes. One
 * mutex guards the tables and the counters. A condition variable links Hold, Release,
 * WaitUntilHeld and the queries that wait while held. ScopedFailingThreadStart swaps in a thread
 * starter that fails one chosen start, keeping its counts in file-level atomics.
 */
#include "reputation/sdk/tests/net/dns_answer_table.h"

#include <gtest/gtest.h>
#include <ptxtest/patience.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/base/drel_string.h"

namespace sdktest {
namespace {

// A held lookup gives up (as timed out) after the tests' bound, so that a test that fails
// before it releases its lookups still ends well inside its time-out.
constexpr auto kHoldLimit = ptxtest::kPatience;
// WaitUntilHeld uses the same bound as a held lookup.
constexpr auto kWaitLimit = ptxtest::kPatience;

// Both Add and Query lower-case the name, so matching ignores case. Passing unsigned char keeps
// negative char values away from tolower.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

drel::DnsRecord AddressRecord(std::uint16_t type, const std::string& name, int family, const char* text) {
  drel::DnsRecord record;
  record.type = type;
  record.name = name;
  // A bad address text records a test failure, but the record is still returned.
  if (Drel_IPStringToBinary(family, text, record.address.data()) == 0) ADD_FAILURE() << "bad address " << text;
  return record;
}

// These counters are shared by every ScopedFailingThreadStart, so creating one resets the counts
// of any other.
std::atomic<int> startsLeft{0};
std::atomic<int> startsSeen{0};

// Only the start that brings startsLeft to exactly zero fails. With failing = 2, the first start
// leaves 1 and runs, the second reaches 0 and fails, and later ones go negative and run.
// startsSeen counts every call.
int FailingStart(Drel_Thread* out_thread, std::uint32_t flags, std::uint32_t stack_kb, Drel_ThreadFunc start,
                 void* user_data) {
  ++startsSeen;
  if (--startsLeft == 0) {
    if (out_thread != nullptr) *out_thread = nullptr;
    return 0;
  }
  return Drel_ThreadCreate(out_thread, flags, stack_kb, start, user_data);
}

}  // namespace

drel::DnsRecord DnsAnswerTable::A(const std::string& name, const char* address) {
  return AddressRecord(drel::kDnsTypeA, name, DREL_AF_INET, address);
}

drel::DnsRecord DnsAnswerTable::Aaaa(const std::string& name, const char* address) {
  return AddressRecord(drel::kDnsTypeAaaa, name, DREL_AF_INET6, address);
}

drel::DnsRecord DnsAnswerTable::Cname(const std::string& name, const std::string& target) {
  drel::DnsRecord record;
  record.type = drel::kDnsTypeCname;
  record.name = name;
  record.alias = target;
  return record;
}

void DnsAnswerTable::Add(const std::string& name, std::uint16_t type, Answer answer) {
  std::lock_guard guard(lock_);
  // Adding again for the same name and type replaces the earlier answer.
  answers_[{Lower(name), type}] = std::move(answer);
}

std::string DnsAnswerTable::AddressKey(int family, const unsigned char* address) {
  // Any family other than DREL_AF_INET takes 16 bytes, so the key matches what LookupName builds
  // from binary input.
  return std::to_string(family) + "/" + std::string(reinterpret_cast<const char*>(address), family == DREL_AF_INET ? 4 : 16);
}

std::string DnsAnswerTable::AddressKey(const std::string& text) {
  unsigned char bytes[16] = {};
  // IPv4 is tried first, so short forms such as "10.1" are keyed as IPv4.
  if (Drel_IPStringToBinary(DREL_AF_INET, text.c_str(), bytes) != 0) return AddressKey(DREL_AF_INET, bytes);
  if (Drel_IPStringToBinary(DREL_AF_INET6, text.c_str(), bytes) != 0) return AddressKey(DREL_AF_INET6, bytes);
  ADD_FAILURE() << "bad address " << text;
  return {};
}

void DnsAnswerTable::AddName(const std::string& address, const std::string& name) {
  std::lock_guard guard(lock_);
  names_[AddressKey(address)] = NameAnswer{0, name};
}

void DnsAnswerTable::AddNameError(const std::string& address, int error) {
  std::lock_guard guard(lock_);
  names_[AddressKey(address)] = NameAnswer{error, {}};
}

void DnsAnswerTable::Hold() {
  std::lock_guard guard(lock_);
  holding_ = true;
}

void DnsAnswerTable::Release() {
  std::lock_guard guard(lock_);
  holding_ = false;
  // Waking every waiter lets each held query see holding_ cleared.
  changed_.notify_all();
}

bool DnsAnswerTable::WaitUntilHeld(std::size_t count) {
  std::unique_lock guard(lock_);
  // This counts queries waiting right now, not all queries ever held. It returns false if the
  // bound passes first.
  return changed_.wait_for(guard, kWaitLimit, [&] { return held_ >= count; });
}

std::size_t DnsAnswerTable::QueryCount() const {
  std::lock_guard guard(lock_);
  return queries_;
}

// The caller must hold the lock; wait_for gives it up while waiting. The notify lets WaitUntilHeld
// see the higher count, and held_ drops again whether the hold was released or ran out.
bool DnsAnswerTable::WaitWhileHeld(std::unique_lock<std::mutex>& guard) {
  ++held_;
  changed_.notify_all();
  const bool released = changed_.wait_for(guard, kHoldLimit, [&] { return !holding_; });
  --held_;
  return released;
}

std::int32_t DnsAnswerTable::Query(const char* name, std::uint16_t type, std::uint32_t, drel::DnsRecordList& records) noexcept {
  std::unique_lock guard(lock_);
  // The query is counted before any hold, so QueryCount includes queries that later time out.
  ++queries_;
  if (holding_ && !WaitWhileHeld(guard)) return drel::kDnsStatusTimeout;
  const auto found = answers_.find({Lower(name), type});
  // A name known only under other types still gives a name error.
  if (found == answers_.end()) return drel::kDnsStatusNameError;
  // The stored records are handed back together with the stored status, so an answer can carry
  // both.
  records = found->second.records;
  return found->second.status;
}

int DnsAnswerTable::LookupName(int family, const unsigned char* address, char* name, std::size_t size) noexcept {
  std::lock_guard guard(lock_);
  ++queries_;
  const auto found = names_.find(AddressKey(family, address));
  if (found == names_.end()) return 11001;
  if (found->second.error != 0) return found->second.error;
  // The name plus its terminator must fit in size, otherwise 10014 is returned and the buffer is
  // left alone.
  if (found->second.name.size() + 1 > size) return 10014;
  Drel_StrNCpy(name, found->second.name.c_str(), size);
  return 0;
}

ScopedFailingThreadStart::ScopedFailingThreadStart(int failing) {
  // The counters are set before the starter is installed, so the first start already sees them.
  startsLeft = failing;
  startsSeen = 0;
  previous_ = drel::InstallThreadStarter(FailingStart);
}

ScopedFailingThreadStart::~ScopedFailingThreadStart() { drel::InstallThreadStarter(previous_); }

int ScopedFailingThreadStart::starts() const { return startsSeen; }

}  // namespace sdktest
