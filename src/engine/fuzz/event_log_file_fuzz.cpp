// Any file in an event log's place, read the way the service opens and uses a log: its
// pages through the page codec (the file as stored, or plain pages the harness enciphers,
// with a journal beside it or not). The log opens whatever the file holds: what cannot
// serve is set aside with every byte it had and a new log started; queries and inserts
// succeed or report a result, and an inserted row is found by the next query.
#include "engine/eventlog/event_data_mgrs.h"
#include "engine/eventlog/event_log_key.h"
#include "engine/eventlog/page_codec.h"

#include <win32/files/path.h>
#include <win32/text/utf.h>

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using ptxfuzz::Check;

constexpr char16_t kLog[] = u"C:\\Logs\\log.edb";

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder =
      (ptxfuzz::MachineRootForRun("ptx-event-log-fuzz"), plat::HostPathOf(kLog).value().parent_path());
  return folder;
}

void Write(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Plain pages enciphered as the codec stores them; a last partial page is kept as it is.
std::string Enciphered(std::string_view plain) {
  static CPageCodec codec(kDefaultEventLogKey);
  std::string stored(plain);
  for (std::size_t at = 0; at + kEventLogPageSize <= stored.size(); at += kEventLogPageSize) {
    auto* page = reinterpret_cast<BYTE*>(stored.data() + at);
    Check(codec.EncryptPage(page, page));
  }
  return stored;
}

// Counts the rows of the log; false when the query failed.
bool Count(CInboundEventDataMgr& log, int& rows) {
  rows = 0;
  try {
    log.Query([](CInboundEventItem&, void* count) { ++*static_cast<int*>(count); }, 0, 0, 0, 0, FALSE, &rows);
    return true;
  } catch (const CSqliteException&) {
    return false;
  }
}

}  // namespace

// The first byte chooses: 0 the rest is the file as stored; 1 the rest is plain pages,
// enciphered into the file; 2 as 1, with the two bytes after the first giving where the
// plain pages end and a journal beside the log (the rest) begins.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::filesystem::remove_all(Folder());
  std::filesystem::create_directories(Folder());
  const std::filesystem::path file = Folder() / "log.edb";
  std::string_view rest = input.substr(1);
  switch (data[0] % 3) {
    case 0:
      Write(file, rest);
      break;
    case 1:
      Write(file, Enciphered(rest));
      break;
    default: {
      if (rest.size() < 2) return 0;
      const std::size_t cut = std::min<std::size_t>(
          rest.size() - 2, static_cast<std::uint8_t>(rest[0]) << 10 | static_cast<std::uint8_t>(rest[1]) << 2);
      rest.remove_prefix(2);
      Write(file, Enciphered(rest.substr(0, cut)));
      Write(Folder() / "log.edb-journal", rest.substr(cut));
      break;
    }
  }
  const std::string stored = Read(file);
  try {
    CInboundEventDataMgr log(kLog, kDefaultEventLogKey);
    // A log set aside keeps every byte it had (before any journal was played into it).
    if (std::filesystem::exists(Folder() / "log.edb.bad")) Check(Read(Folder() / "log.edb.bad") == stored);
    int before = 0;
    const bool counted = Count(log, before);
    _logentry entry;
    entry.Time = 1234;
    entry.IPFrom = 0x08080808;
    try {
      log.Insert(CInboundEventItem(entry));
      int after = 0;
      if (counted && Count(log, after)) Check(after == before + 1);
    } catch (const CSqliteException&) {
      // A log whose table is not the product's may refuse the row; it says so.
    }
  } catch (const CSqliteException& error) {
    // Only a log that cannot be opened at all throws: here, none is such.
    std::fprintf(stderr, "the log did not open: %d %s\n", error.Code(), plat::Utf16ToUtf8(error.Message()).c_str());
    Check(false);
  }
  return 0;
}
