// The rating path: the full check of a connection, the hold that keeps an unreachable
// cloud from delaying every new connection, and one rating through the reputation service
// with its query fields.
#include "reputation/solvique.h"

#include "shared/net/fire_address.h"
#include "shared/crypto/sha1.h"
#include "shared/util/test_automation_mode.h"

#include <win32/text/codepage.h>

#include <cstring>
#include <mutex>

namespace {

// Query fields of a connection rating.
constexpr uint32_t kFieldProgramMd5 = 51;
constexpr uint32_t kFieldProgramPath = 55;
// Only one of the two private fields is sent, chosen by direction, and only when the local address
// is private; it carries no value.
constexpr uint32_t kFieldPrivateOutbound = 56;
constexpr uint32_t kFieldPrivateInbound = 57;
constexpr uint32_t kField63 = 63;
constexpr uint32_t kFieldProgramSha1 = 64;
// The system process, whose image cannot be hashed.
constexpr ULONGLONG kSystemProcessId = 4;

// The texts the log lines show of a connection: local (port), arrow, remote (port).
struct ConnectionTexts {
  // Builds the texts once so every log line of a rating can reuse them; the process id is narrowed
  // to int for the %d placeholders.
  explicit ConnectionTexts(const SolviqueConnection& c)
      : local(FireAddressToString(&c.localAddress)),
        remote(FireAddressToString(&c.remoteAddress)),
        arrow(c.inbound != 0 ? u"<-" : u"->"),
        localPort(c.localPort),
        remotePort(c.remotePort),
        pid(static_cast<int>(c.processId)) {}
  std::u16string local;
  std::u16string remote;
  // Points at a string literal, so the raw pointer stays valid for the whole program.
  const char16_t* arrow;
  int localPort;
  int remotePort;
  int pid;
};

// Two uppercase hex digits per byte in array order, 32 characters in all; bytes 0x0A, 0xFF begin
// the text as "0AFF".
std::u16string Md5Text(const BYTE (&md5)[16]) {
  std::u16string text;
  for (BYTE b : md5) text += plat::FormatW(u"%02X", b);
  return text;
}

// The service's socket-address record of an address: IPv6 for version 6, else IPv4.
Drel_Addr ToSockAddr(const FireAddress& address) {
  Drel_Addr record{};
  if (address.version == kFireAddressV6) {
    record.family = DREL_AF_INET6;
    std::memcpy(record.u.v6.address, address.address, 16);
  } else {
    record.family = DREL_AF_INET;
    std::memcpy(record.u.v4.address, address.address, 4);
  }
  return record;
}

// The service's protocol code: 3 ICMP, 1 TCP, 2 UDP, 10 anything else.
uint8_t SdkProtocol(BYTE protocol) {
  // The cases are IP protocol numbers: 1 and 58 are ICMP and ICMPv6, 6 is TCP and 17 is UDP.
  switch (protocol) {
    case 1:
    case 58:
      return 3;
    case 6:
      return 1;
    case 17:
      return 2;
    default:
      return 10;
  }
}

bool IsTestBlockAddress(const FireAddress& address) {
  const BYTE* b = address.address;
  return address.version == kFireAddressV4 && b[0] == 1 && b[1] == 1 && b[2] == 1 && b[3] == 1;
}

}  // namespace

DWORD CSolvique::CheckConnection(const SolviqueConnection& connection, DWORD flags) {
  const BYTE inbound = connection.inbound != 0 ? 1 : 0;
  // FW_ACTION_INVALID from the cache means no verdict is stored for this remote side, direction
  // and protocol; any other value is returned without a rating.
  DWORD verdict = CheckCache(connection.remoteAddress, connection.remotePort, inbound, connection.protocol);
  if (verdict != FW_ACTION_INVALID) return verdict;
  verdict = RateConnection(connection, flags);
  if (IsTestBlockAddress(connection.remoteAddress) && IsAutomatedTestMode()) {
    verdict = FW_ACTION_BLOCK_AND_RESET_CONNECTION;
    const ConnectionTexts t(connection);
    Log(4,
        u"[SqSDK] *** UT was enabled, FW_ACTION_BLOCK_AND_RESET_CONNECTION will be retruned to %s(%d) %s %s(%d) for "
        u"%s(pid %d)",
        t.local, t.localPort, t.arrow, t.remote, t.remotePort, connection.path, t.pid);
  }
  // Every verdict that reaches here is cached under the lookup's key, including FW_ACTION_INVALID
  // from a held or failed rating.
  CacheVerdict(connection.remoteAddress, connection.remotePort, inbound, connection.protocol, verdict);
  return verdict;
}

bool CSolvique::OnHold(const SolviqueConnection& connection) {
  Fennrock::CSectionLock guard(DataLock());
  // An m_maxFaults of 0 turns the hold off, and an m_holdStart of 0 means no hold is running.
  if (m_maxFaults == 0 || m_holdStart == 0) return false;
  // Inclusive at the end, in SolviqueNow units: a start of 1000 with an m_holdTime of 60 holds
  // through 1060 and releases at 1061.
  if (SolviqueNow() <= m_holdStart + static_cast<LONGLONG>(m_holdTime)) {
    const ConnectionTexts t(connection);
    Log(4,
        u"[SqSDK] Sq was in on-hold state, FW_ACTION_INVALID will be retruned to %s(%d) %s %s(%d) for %s(pid %d)",
        t.local, t.localPort, t.arrow, t.remote, t.remotePort, connection.path, t.pid);
    return true;
  }
  // The hold is over: one more failure starts the next one.
  m_holdStart = 0;
  // With the count left at the limit, the next failure makes it exceed m_maxFaults and restarts
  // the hold at once; a success clears it instead.
  m_faultCount = m_maxFaults;
  return false;
}

void CSolvique::CountFault(DWORD flags) {
  // A rating marked with kSolviqueNoFaultCount neither counts toward a hold nor adds to the failed
  // total.
  if ((flags & kSolviqueNoFaultCount) != 0) return;
  ++m_ratingsFailed;
  Fennrock::CSectionLock guard(DataLock());
  if (m_maxFaults == 0) return;
  ++m_faultCount;
  // With an m_maxFaults of 3, failures one to three only count, and the fourth sets m_holdStart.
  if (m_faultCount > m_maxFaults) m_holdStart = SolviqueNow();
}

DWORD CSolvique::RateConnection(const SolviqueConnection& connection, DWORD flags) {
  if (OnHold(connection)) return FW_ACTION_INVALID;
  // Read once before the query, so a SetThreshold during the query affects only later ratings.
  const int threshold = GetThreshold();
  const std::u16string md5 = Md5Text(connection.md5);
  const ConnectionTexts t(connection);

  ++m_ratingsTotal;
  const ULONGLONG started = GetTickCount64();
  int score = 0;
  int timeToLive = 0;
  const int result = QueryRating(connection, flags, score, timeToLive);
  const int taken = static_cast<int>(GetTickCount64() - started);

  if (result != SQ_OK) {
    DWORD faults = 0;
    {
      Fennrock::CSectionLock guard(DataLock());
      // Read before CountFault, so the error line shows the count without this failure.
      faults = m_faultCount;
    }
    Log(4,
        u"[SqSDK] RateConnection returned error %d when checking %s(%d) %s %s(%d) for %s(pid:%d, md5:%s), time taken: "
        u"%d ms, fault count: %d, ratings failed/total: %d/%d",
        result, t.local, t.localPort, t.arrow, t.remote, t.remotePort, connection.path, t.pid, md5, taken,
        static_cast<int>(faults), static_cast<int>(m_ratingsFailed.load()), static_cast<int>(m_ratingsTotal.load()));
    CountFault(flags);
    // No verdict is decided here; CheckConnection passes FW_ACTION_INVALID on.
    return FW_ACTION_INVALID;
  }

  Log(3,
      u"[SqSDK] Score %d (TTL = %d, Threshold = %d) returned for traffic %s(%d) %s %s(%d)(%s) with sqprotocol=%d for "
      u"%s(pid:%d, md5:%s), time taken: %d ms, failed/total: %d/%d",
      score, timeToLive, threshold, t.local, t.localPort, t.arrow, t.remote, t.remotePort, connection.remoteDomain,
      static_cast<int>(SdkProtocol(connection.protocol)), connection.path, t.pid, md5, taken,
      static_cast<int>(m_ratingsFailed.load()), static_cast<int>(m_ratingsTotal.load()));
  {
    Fennrock::CSectionLock guard(DataLock());
    // Any success ends a running hold and clears the count, so only consecutive failures start a
    // hold.
    m_faultCount = 0;
    m_holdStart = 0;
  }
  // With a threshold of 70, a score of 70 blocks and a score of 69 allows.
  return score >= threshold ? FW_ACTION_BLOCK_AND_RESET_CONNECTION : FW_ACTION_ALLOW;
}

int CSolvique::QueryRating(const SolviqueConnection& connection, DWORD flags, int& score, int& timeToLive) {
  // The handle lives at least as long as this lock is held (see StopSdk).
  std::shared_lock use(m_handleUse);
  sq_handle* handle = m_handle;
  // A null handle means the service is not started; RateConnection counts the SQ_ERROR as a fault.
  if (handle == nullptr) return SQ_ERROR;

  sq_attributes* attributes = nullptr;
  int result = AddFileHash(handle, connection, flags, &attributes);
  if (result != SQ_OK) {
    Log(4, u"[SqSDK] SQ_AttributesCreate returned error %d when checking %s[%d] for %s(pid %d)", result,
        FireAddressToString(&connection.remoteAddress), static_cast<int>(connection.remotePort), connection.path,
        static_cast<int>(connection.processId));
    // A failure after SQ_AttributesCreate succeeded leaves attributes set, so it is destroyed
    // here.
    if (attributes != nullptr) SQ_AttributesDestroy(handle, &attributes);
    return result;
  }

  const Drel_Addr local = ToSockAddr(connection.localAddress);
  const Drel_Addr remote = ToSockAddr(connection.remoteAddress);
  const uint8_t protocol = SdkProtocol(connection.protocol);
  const bool inbound = connection.inbound != 0;
  // Address 1 is the side that opened the connection.
  if (inbound) {
    result = m_sdk.rateConnection(handle, &remote, connection.remotePort, &local, connection.localPort, protocol,
                                  SQ_RATE_FLAG_CONN_INBOUND, attributes);
  } else {
    result = m_sdk.rateConnection(handle, &local, connection.localPort, &remote, connection.remotePort, protocol,
                                  SQ_RATE_FLAG_CONN_OUTBOUND, attributes);
  }
  if (result == SQ_OK) {
    int32_t value = 0;
    // The score is always the remote side's: address 1 when inbound and address 2 when outbound,
    // following the order passed to rateConnection.
    SQ_AttributesInfoGet(handle, attributes, inbound ? SQ_INFO_REPUTATION_ADDRESS1 : SQ_INFO_REPUTATION_ADDRESS2,
                         &value, sizeof value);
    score = value;
    value = 0;
    result = SQ_AttributesInfoGet(handle, attributes, inbound ? SQ_INFO_TTL : SQ_INFO_TTL_ADDRESS2, &value,
                                  sizeof value);
    timeToLive = value;
  }
  SQ_AttributesDestroy(handle, &attributes);
  return result;
}

int CSolvique::AddFileHash(sq_handle* handle, const SolviqueConnection& connection, DWORD flags,
                           sq_attributes** attributes) {
  int result = SQ_AttributesCreate(handle, attributes);
  if (result != SQ_OK) return result;
  // Each add is skipped once an earlier step has failed, so result keeps the first failure and
  // later fields are not sent.
  const auto add = [&](uint32_t field, const void* value, uint32_t length) {
    if (result == SQ_OK) result = SQ_AttributesAddSQQueryField(handle, *attributes, field, value, length);
  };
  add(kFieldProgramMd5, connection.md5, sizeof connection.md5);
  // The service takes narrow text, so the wide path is converted and sent without a terminator.
  const std::string path = plat::WideToMultiByte(connection.path);
  add(kFieldProgramPath, path.data(), static_cast<uint32_t>(path.size()));
  if (FireAddressIsPrivate(&connection.localAddress))
    add(connection.inbound != 0 ? kFieldPrivateInbound : kFieldPrivateOutbound, "", 0);
  if ((flags & kSolviqueAddField63) != 0) {
    const BYTE zero[4] = {};
    add(kField63, zero, sizeof zero);
  }
  if ((flags & kSolviqueAddFileSha1) != 0 && connection.processId != kSystemProcessId) {
    Fennrock::CSHA1 sha1;
    if (sha1.HashFile(connection.path.c_str())) {
      sha1.Final();
      BYTE digest[Fennrock::CSHA1::kDigestLength];
      sha1.GetHash(digest);
      WCHAR text[2 * Fennrock::CSHA1::kDigestLength + 1] = {};
      // The hex text is only for the log line; the service gets the raw digest bytes.
      sha1.ReportHash(text, std::size(text), Fennrock::CSHA1::kReportHex);
      Log(3, u"[SqSDK] SHA1 \"%s\" added for %s", std::u16string(text), connection.path);
      add(kFieldProgramSha1, digest, sizeof digest);
    } else {
      // A failed hash only logs GetLastError; the query goes on without the SHA-1 field and result
      // is unchanged.
      Log(4, u"[SqSDK] Fennrock::CSHA1 failed to generate sha1 for %s with win32 error = %d", connection.path,
          static_cast<int>(GetLastError()));
    }
  }
  return result;
}
