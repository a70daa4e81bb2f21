// Any bytes read as a trace file, as the console host follows one while it is written: the
// records come whole and in order, one that does not hold together is skipped, a size that
// cannot be right (shorter than a record's fixed part, or past the largest record) ends the
// reading for good; and the records are the same whether the file is read once whole or
// while it grows.
#include "system/event_trace_record.h"
#include "fuzz_support.h"

#include <win32/files/path.h>
#include <win32/system/trace_file.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

using ptxfuzz::Check;

constexpr char16_t kTrace[] = u"C:\\Traces\\fuzz.etl";

const std::filesystem::path& File() {
  static const std::filesystem::path file =
      (ptxfuzz::MachineRootForRun("ptx-trace-file-fuzz"),
       std::filesystem::create_directories(plat::HostPathOf(u"C:\\Traces").value()), plat::HostPathOf(kTrace).value());
  return file;
}

void Append(std::string_view bytes) {
  std::ofstream(File(), std::ios::binary | std::ios::app)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Outcome {
  std::vector<plat::TraceRecord> records;
  plat::TraceRead last = plat::TraceRead::kOk;
};

// Reads until the reader has nothing more to give: past bad records, up to an end.
void ReadOn(plat::TraceFileReader& reader, Outcome& outcome, std::size_t most) {
  for (std::size_t round = 0; round <= most; ++round) {
    outcome.last = reader.Read(outcome.records);
    if (outcome.last != plat::TraceRead::kBadRecord) return;
  }
  Check(false);  // every bad record is passed over, one a read
}

bool SameRecords(const std::vector<plat::TraceRecord>& a, const std::vector<plat::TraceRecord>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].fields != b[i].fields || a[i].ticks != b[i].ticks || a[i].threadId != b[i].threadId) return false;
  return true;
}

}  // namespace

// The first two bytes say where the file is cut for the second reading; with the third's
// low bit set the rest follows a well-formed file header.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
  if ((data[2] & 1) != 0) {
    const auto header = plat::detail::TraceFileHeader(42);
    body.insert(0, std::string(header.begin(), header.end()));
  }
  const std::size_t cut = std::min<std::size_t>(body.size(), std::size_t{data[0]} << 8 | data[1]);
  const std::size_t most = body.size() / plat::detail::kMinTraceRecordSize + 2;

  std::filesystem::remove(File());
  Append(body);
  Outcome whole;
  {
    plat::TraceFileReader reader(kTrace);
    ReadOn(reader, whole, most);
    for (const auto& record : whole.records) {
      std::size_t bytes = plat::detail::kMinTraceRecordSize;
      for (const auto& field : record.fields) bytes += 4 + field.size();
      Check(bytes <= plat::detail::kMaxTraceRecordSize);
    }
    const auto ended = whole.last;
    if (ended == plat::TraceRead::kBroken || ended == plat::TraceRead::kNotATraceFile) {
      std::vector<plat::TraceRecord> more;
      Check(reader.Read(more) == ended && more.empty());  // an end stays an end
    }
  }

  std::filesystem::remove(File());
  Append(std::string_view(body).substr(0, cut));
  Outcome grown;
  plat::TraceFileReader reader(kTrace);
  ReadOn(reader, grown, most);
  Append(std::string_view(body).substr(cut));
  if (grown.last == plat::TraceRead::kOk || grown.last == plat::TraceRead::kNoFile) ReadOn(reader, grown, most);
  Check(grown.last == whole.last);
  Check(SameRecords(grown.records, whole.records));
  return 0;
}
