// Bus payloads: a program list of 1,000 rows made into its response and written out, as
// the facade publishes it without a callback, and a payload of about 1 MB parsed by the
// JSON document wrapper.
#include "uishim/json/json_parser.h"
#include "uishim/responses/list_responses.h"
#include "uishim/tasks/list_frame.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using ATL::CComVariant;

constexpr int kRows = 1000;

// "NotifyProgramList"'s 14 elements for `rows` programs.
std::vector<CComVariant> ProgramList(int rows) {
  std::vector<CComVariant> args(14);
  args[0] = 0x06020000;
  args[1] = u"";
  args[2] = true;
  args[3] = 0;
  std::vector<std::vector<CComVariant>> columns(10);
  for (int i = 0; i < rows; ++i) {
    const std::u16string n = std::u16string(u"program") + static_cast<char16_t>(u'a' + i % 26);
    columns[0].emplace_back(i % 3);
    columns[1].emplace_back(u"0123456789abcdef0123456789abcdef");
    columns[2].emplace_back(u"file:///C:/ProgramData/Halvex/PTX/Temp/icon.bmp");
    columns[3].emplace_back(u"Maker Inc.");
    columns[4].emplace_back(i + 1);
    columns[5].emplace_back(i % 3);
    columns[6].emplace_back(i % 2);
    columns[7].emplace_back(n.c_str());
    columns[8].emplace_back((u"C:\\Program Files\\Maker\\" + n + u"\\" + n + u".exe").c_str());
    columns[9].emplace_back(u"file:///C:/ProgramData/Halvex/PTX/Temp/program.bmp");
  }
  for (std::size_t c = 0; c < columns.size(); ++c) args[4 + c] = uishim::VariantColumn(columns[c]);
  return args;
}

void BM_ProgramListResponseOf1000Rows(benchmark::State& state) {
  const auto args = ProgramList(kRows);
  std::size_t bytes = 0;
  for (auto _ : state) {
    Tavin::CRefreshProgramInetConnResponse response;
    response.SetFromArguments(args.data(), args.size());
    const std::u16string payload = response.serialize();
    bytes = payload.size() * sizeof(char16_t);
    benchmark::DoNotOptimize(payload.data());
  }
  state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProgramListResponseOf1000Rows)->Unit(benchmark::kMillisecond);

void BM_ParseOneMegabytePayload(benchmark::State& state) {
  // The program list's payload, repeated rows until the text is 1 MB of UTF-16.
  Tavin::CRefreshProgramInetConnResponse response;
  const auto args = ProgramList(kRows);
  response.SetFromArguments(args.data(), args.size());
  std::u16string rows = response.serialize();
  rows = rows.substr(rows.find(u'['));
  rows.pop_back();  // the closing brace of the object
  std::u16string payload = u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"lists\":[";
  while (payload.size() * sizeof(char16_t) < 1024 * 1024) payload += rows + u",";
  payload.back() = u']';
  payload += u"}";
  for (auto _ : state) {
    Tavin::JSONParser json;
    benchmark::DoNotOptimize(json.parse(payload));
  }
  state.counters["payload_bytes"] = static_cast<double>(payload.size() * sizeof(char16_t));
}
BENCHMARK(BM_ParseOneMegabytePayload)->Unit(benchmark::kMillisecond);

}  // namespace
