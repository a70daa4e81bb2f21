#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reputation/sdk/net/drel_dns_response.h"
#include "reputation/sdk/net/host_resolver.h"
#include "reputation/sdk/tests/sample_data.h"

namespace {

using sdktest::Bytes;

// Writes high byte first, the network order that DNS messages use.
void Put16(Bytes& out, unsigned value) {
  out.push_back(static_cast<unsigned char>(value >> 8));
  out.push_back(static_cast<unsigned char>(value));
}

// Writes each dot-separated label as a length byte followed by its characters, then a zero byte.
// "a.example" becomes 1 'a' 7 'example' 0.
void PutName(Bytes& out, const std::string& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    const std::size_t dot = name.find('.', start);
    const std::size_t end = dot == std::string::npos ? name.size() : dot;
    out.push_back(static_cast<unsigned char>(end - start));
    out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(end));
    start = end + 1;
  }
  out.push_back(0);
}

struct Rr {
  unsigned type;
  Bytes data;  // for a CNAME: the target as labels
};

// A response to one question for `name`, its answers owned by the question's name
// (compressed as a pointer to it).
Bytes Response(const std::string& name, unsigned qtype, unsigned rcode, const std::vector<Rr>& answers) {
  Bytes out;
  Put16(out, 0x1234);
  Put16(out, 0x8180 | rcode);  // a response, recursion desired and available
  // One question, the answers, and no authority or additional records.
  Put16(out, 1);
  Put16(out, static_cast<unsigned>(answers.size()));
  Put16(out, 0);
  Put16(out, 0);
  PutName(out, name);
  Put16(out, qtype);
  Put16(out, 1);
  for (const auto& rr : answers) {
    // 0xC00C is a compression pointer to offset 12, where the question name starts right after the
    // 12-byte header.
    Put16(out, 0xC00C);
    Put16(out, rr.type);
    // Class 1, then a TTL of 300 written as two 16-bit halves.
    Put16(out, 1);
    Put16(out, 0);
    Put16(out, 300);
    Put16(out, static_cast<unsigned>(rr.data.size()));
    out.insert(out.end(), rr.data.begin(), rr.data.end());
  }
  return out;
}

Bytes Labels(const std::string& name) {
  Bytes out;
  PutName(out, name);
  return out;
}

// Each record is written as type:name: followed by the alias for a CNAME, or the address bytes in
// decimal with commas. A records show 4 bytes and every other type 16, and each record is followed
// by a space.
std::string Describe(const drel::DnsRecordList& records) {
  std::string text;
  for (const auto& r : records) {
    text += std::to_string(r.type) + ":" + r.name + ":";
    if (r.type == drel::kDnsTypeCname)
      text += r.alias;
    else
      for (std::size_t i = 0; i < (r.type == drel::kDnsTypeA ? 4u : 16u); ++i) text += std::to_string(r.address[i]) + ",";
    text += " ";
  }
  return text;
}

}  // namespace

// What the host resolver leaves behind becomes the statuses and records of a query.
TEST(DnsResponses, StatusesAndRecordsOfTheHostResolver) {
  const Bytes v4a{192, 0, 2, 1};
  const Bytes v4b{192, 0, 2, 2};
  const Bytes v6(16, 0x20);
  // A header of zeros with no question or answers stands in for the buffer left by a query that
  // failed.
  Bytes header(NS_HFIXEDSZ, 0);
  Bytes nxdomain = Response("gone.example", 1, 3, {});
  Bytes servfail = Response("x.example", 1, 2, {});
  Bytes noData = Response("x.example", 28, 0, {});
  const struct {
    const char* what;
    Bytes message;
    int length;  // -1: the query failed
    int hostError;
    unsigned type;
    std::int32_t status;
    std::string records;
  } cases[] = {
      {"two addresses", Response("a.example", 1, 0, {{1, v4a}, {1, v4b}}), 0, 0, 1, 0,
       "1:a.example:192,0,2,1, 1:a.example:192,0,2,2, "},
      {"alias then address", Response("w.example", 1, 0, {{5, Labels("host.example")}, {1, v4a}}), 0, 0, 1, 0,
       "5:w.example:host.example 1:w.example:192,0,2,1, "},
      {"only an alias", Response("w.example", 28, 0, {{5, Labels("host.example")}}), 0, 0, 28, 9501,
       "5:w.example:host.example "},
      {"other types are passed over", Response("a.example", 28, 0, {{1, v4a}, {28, v6}}), 0, 0, 28, 0,
       "28:a.example:32,32,32,32,32,32,32,32,32,32,32,32,32,32,32,32, "},
      {"a name that does not exist", nxdomain, -1, HOST_NOT_FOUND, 1, 9003, ""},
      {"no records of the type", noData, -1, NO_DATA, 28, 9501, ""},
      {"server failure", servfail, -1, TRY_AGAIN, 1, 9002, ""},
      {"no server answered", header, -1, TRY_AGAIN, 1, 1460, ""},
      {"no answer, name unknown", header, -1, HOST_NOT_FOUND, 1, 9003, ""},
      {"a name no query can carry", header, -1, NO_RECOVERY, 1, 123, ""},
      {"cut-off response", Response("a.example", 1, 0, {{1, v4a}}), 5, 0, 1, 9002, ""},
      {"address of the wrong size", Response("a.example", 1, 0, {{1, Bytes{1, 2, 3}}}), 0, 0, 1, 9002, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer = c.message;
    // Padding to 512 keeps the buffer size apart from the message length. A length of 0 in the
    // table means the whole message, and 5 cuts the response inside its header.
    buffer.resize(512, 0);
    const int length = c.length == 0 ? static_cast<int>(c.message.size()) : c.length;
    drel::DnsRecordList records;
    EXPECT_EQ(drel::ReadDnsResponse(buffer.data(), length, buffer.size(), c.hostError,
                                    static_cast<std::uint16_t>(c.type), records),
              c.status);
    EXPECT_EQ(Describe(records), c.records);
  }
}
