// The message query's costly fields: the body fields of a 100 KB mail body (its length, its
// fingerprints: one MD5 per shingle position, and its URL field), and the URL scan alone
// over 1 MB of mail text. Throughput in bytes of body or text per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/packet/rpl_packet_owner.h"
#include "reputation/sdk/packet/rpl_urllist.h"

namespace {

// Mail-like text: words of letters, digits and punctuation, a URL now and then.
std::string MailText(std::size_t size, unsigned seed) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    switch (random() % 40) {
      case 0: text += "http://www.example" + std::to_string(random() % 1000) + ".com/path?q=1 "; break;
      case 1: text += ".\r\n"; break;
      case 2: text += ", "; break;
      default: {
        const std::size_t length = 2 + random() % 9;
        for (std::size_t i = 0; i < length; ++i) text += kLetters[random() % 62];
        text += ' ';
      }
    }
  }
  text.resize(size);
  return text;
}

void BM_MessageBodyFields(benchmark::State& state) {
  const std::string body = MailText(100 * 1024, 1);
  for (auto _ : state) {
    RPL_Packet* created = nullptr;
    RPL_PacketInit(&created);
    const rpl::OwnedPacket packet(created);
    RPL_PacketSetLengthFlag(created, 1);
    if (RPL_PacketAddMessageBody(created, body.data(), static_cast<std::uint32_t>(body.size()), 10, -1) != 1)
      state.SkipWithError("body fields failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MessageBodyFields)->Unit(benchmark::kMillisecond);

void BM_UrlScan(benchmark::State& state) {
  const std::string text = MailText(1024 * 1024, 2);
  for (auto _ : state) {
    rpl_urllist* list = rpl_urllist_create();
    rpl_urllist_extract(list, text.data(), static_cast<std::uint32_t>(text.size()), 0, -1);
    benchmark::DoNotOptimize(rpl_urllist_count(list));
    rpl_urllist_destroy(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UrlScan)->Unit(benchmark::kMillisecond);

}  // namespace
