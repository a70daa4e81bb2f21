// A message and an address rated against the loopback cloud double, through the handle's own
// network manager over TLS.
#include <gtest/gtest.h>

#include <ptxtest/loopback_cloud.h>

#include <string>
#include <vector>

#include "reputation/sdk/rating/sq_rateipspam.h"
#include "reputation/sdk/rating/sq_ratemsg.h"
#include "reputation/sdk/tests/packet/field_list.h"
#include "reputation/sdk/tests/rating/cloud_rating_fixture.h"
#include "reputation/sdk/tests/rating/lookup_fixture.h"

namespace {

using ptxtest::CloudField;
using ptxtest::LoopbackCloud;

// Gives the tags of the fields in the order the cloud double received them.
std::vector<int> CloudTags(const std::vector<CloudField>& fields) {
  std::vector<int> tags;
  for (const auto& field : fields) tags.push_back(field.first);
  return tags;
}

// Gives the hex text of the first field with this tag, or "absent" when the request has no such
// field.
std::string CloudValue(const std::vector<CloudField>& fields, std::uint16_t tag) {
  for (const auto& field : fields)
    if (field.first == tag)
      return sdktest::HexText(reinterpret_cast<const unsigned char*>(field.second.data()), field.second.size());
  return "absent";
}

// Reads integer and code results from the attributes object of the cloud fixture.
class LookupRatingCloud : public sdktest::CloudRatingTest {
 protected:
  std::int32_t Info(int type) { return sdktest::AttributeInfo(handle_, attributes_, type); }
  std::string Code(int type) { return sdktest::AttributeCode(handle_, attributes_, type); }
};

TEST_F(LookupRatingCloud, MessageIsAskedAndAnswered) {
  LoopbackCloud cloud;
  // The double answers message queries with fields 2, 3 and 4. The test expects -10 from field 2
  // in REPUTATION_ADDRESS1, 7 in VALUE_B and "MX" as the address code.
  cloud.SetGroupAnswer(sqsdk::kMessageQueryGroup,
                       {{2, std::string("\xFF\xF6", 2)}, {3, std::string("\x00\x05\x00\x07", 4)}, {4, "MX"}});
  // Configures the handle against the port of the double, so the real network path is used.
  Configure(cloud.port());
  const Drel_Addr server = sdktest::AddressOf(DREL_AF_INET, "198.51.100.25");
  const std::string greeting = "mx.example.net";
  const std::string sender = "carol@example.com";
  const std::string recipient = "dave@example.org";
  const std::string message = "Subject: Hi\r\n\r\nA short body, no links.\r\n";
  sq_message_info info = sdktest::MessageInfo(greeting, server, sender, recipient);
  info.message = message.c_str();
  info.message_length = static_cast<std::uint32_t>(message.size());

  // Blocks until the answer is in, so the attributes can be read right after.
  ASSERT_EQ(SQ_RateMessage(handle_, &info, 0, attributes_), SQ_OK);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION_ADDRESS1), -10);
  EXPECT_EQ(Info(SQ_INFO_REPUTATION), -5);
  EXPECT_EQ(Info(SQ_INFO_VALUE_B), 7);
  EXPECT_EQ(Code(SQ_INFO_CODE_ADDRESS1), "MX");

  const auto requests = cloud.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].group, sqsdk::kMessageQueryGroup);
  // The same order as the scripted golden query in rate_message_test.
  EXPECT_EQ(CloudTags(requests[0].fields), (std::vector<int>{15, 7, 2, 19, 9, 10, 11, 8, 12, 3, 4}));
  EXPECT_EQ(CloudValue(requests[0].fields, 2), "c6336419");
  // Field 8 holds the hash prefix of the trimmed subject "Hi".
  EXPECT_EQ(CloudValue(requests[0].fields, 8), sdktest::Md5Prefix("Hi"));
}

TEST_F(LookupRatingCloud, AddressIsAskedAndAnswered) {
  LoopbackCloud cloud;
  cloud.SetGroupAnswer(sqsdk::kIpSpamQueryGroup,
                       {{2, std::string("\x00\x50", 2)}, {4, "SP"}, {5, std::string("\x03", 1)}, {9, "extra"}});
  Configure(cloud.port());
  const Drel_Addr address = sdktest::AddressOf(DREL_AF_INET6, "2001:db8::7");
  ASSERT_EQ(SQ_RateIPSpam(handle_, &address, SQ_RATE_KEEP_RESPONSE_FIELDS, attributes_), SQ_OK);
  // The two bytes 00 50 of field 2 give 80.
  EXPECT_EQ(Info(SQ_INFO_REPUTATION), 80);
  EXPECT_EQ(Code(SQ_INFO_CODE), "SP");
  EXPECT_EQ(Info(SQ_INFO_VALUE_B), 3);
  char extra[8] = {};
  // size goes in as the buffer capacity and comes back as the five bytes of "extra".
  std::uint32_t size = sizeof extra;
  ASSERT_EQ(SQ_AttributesGetSQResponseField(handle_, attributes_, 9, extra, &size), SQ_OK);
  EXPECT_EQ(std::string(extra, size), "extra");

  const auto requests = cloud.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].group, sqsdk::kIpSpamQueryGroup);
  // An IPv6 address is sent in field 27 rather than field 2, as all sixteen bytes.
  EXPECT_EQ(CloudTags(requests[0].fields), (std::vector<int>{15, 27}));
  EXPECT_EQ(CloudValue(requests[0].fields, 27), "20010db8000000000000000000000007");
}

}  // namespace
