// The event logs' writes: a drain of 121 inbound rows (one transaction of prepared
// inserts with their decimal texts bound) through the enciphered file system against the
// same statements and pragmas on SQLite's plain one, the same drain through the inbound
// data manager, and the page codec's throughput.
//
// Two kinds of figure:
//  - SyncFull: synchronous=FULL, as the logs run (a power cut must not corrupt a log).
//    Bound by the disk's syncs; reported beside the others, not judged.
//  - SyncOff: the same pragmas on both sides with synchronous=OFF, which leaves the
//    codec's cost. The goals are judged here: at least 200,000 enciphered rows/s, and the
//    enciphered drain at most 1.3 times the plain one. CodecCostSyncOff runs the two drains
//    in turn within each iteration, so that the machine's load falls on both alike, and
//    reports both rates and their cost ratio, on the thread's processor time.
// The SyncFull rates are on the wall clock (the syncs are waits, not processor time), the
// SyncOff ones and the codec's on processor time.
#include "engine/eventlog/codec_vfs.h"
#include "engine/eventlog/event_data_mgrs.h"
#include "engine/eventlog/event_log_key.h"

#include <ptxtest/machine_test.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDrainRows = 121;
constexpr char kInsert[] =
    "INSERT into LogEntries (TypeCode, IPFrom, IPTo, PortFrom, PortTo, Time, Flags, Status, TCPControl, Reserved) "
    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr char kTable[] =
    "CREATE TABLE LogEntries(EntryID INTEGER PRIMARY KEY,TypeCode INTEGER,IPFrom VARCHAR(8),IPTo VARCHAR(8),"
    "PortFrom INTEGER,PortTo INTEGER,Time TIMESTAMP,Flags INTEGER,Status INTEGER,TCPControl INTEGER,"
    "Reserved INTEGER);";

// One database opened with the logs' pragmas, on the codec's file system or the default one;
// `synchronous` 2 is SQLite's default (FULL, as the logs run), 0 leaves out the file syncs so
// that the cipher's share shows apart from the disk's.
class Database {
 public:
  Database(const std::filesystem::path& file, bool enciphered, int synchronous) {
    std::filesystem::remove(file);
    CCodecKeyScope scope(enciphered ? std::make_shared<CPageCodec>(kDefaultEventLogKey) : nullptr);
    sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                    enciphered ? RegisterCodecVfs() : nullptr);
    sqlite3_exec(db_, "PRAGMA page_size=1024; PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, ("PRAGMA synchronous=" + std::to_string(synchronous) + ";").c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db_, kTable, nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, kInsert, -1, &insert_, nullptr);
  }
  ~Database() {
    sqlite3_finalize(insert_);
    sqlite3_close_v2(db_);
  }
  void Drain(int first) {
    sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < kDrainRows; ++i) {
      const std::string values[10] = {"0", std::to_string(-939326975 + first + i), "33554442", "20480", "47873",
                                      std::to_string(1700000000 + first + i), "3", "0", "6", "0"};
      for (int column = 0; column < 10; ++column)
        sqlite3_bind_text(insert_, column + 1, values[column].data(), static_cast<int>(values[column].size()), SQLITE_TRANSIENT);
      sqlite3_step(insert_);
      sqlite3_reset(insert_);
    }
    sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

constexpr int kSyncFull = 2;
constexpr int kSyncOff = 0;

void Drains(benchmark::State& state, bool enciphered, int synchronous) {
  ptxtest::ScopedMachineRoot root;
  Database db(root.path() / "bench.edb", enciphered, synchronous);
  int first = 0;
  for (auto _ : state) {
    db.Drain(first);
    first += kDrainRows;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(first), benchmark::Counter::kIsRate);
}

void Drain121SyncFull(benchmark::State& state, bool enciphered) { Drains(state, enciphered, kSyncFull); }
void Drain121SyncOff(benchmark::State& state, bool enciphered) { Drains(state, enciphered, kSyncOff); }

// The thread's processor time (user and system) in seconds: the codec's cost is processor
// time, and on a loaded machine the clock on the wall also counts the time others ran.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A plain and an enciphered drain in turn, each timed on its own.
void CodecCostSyncOff(benchmark::State& state) {
  ptxtest::ScopedMachineRoot root;
  Database plain(root.path() / "plain.edb", false, kSyncOff);
  Database enciphered(root.path() / "enciphered.edb", true, kSyncOff);
  double plainTime = 0;
  double encipheredTime = 0;
  int first = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    plain.Drain(first);
    const double between = ThreadCpuSeconds();
    enciphered.Drain(first);
    encipheredTime += ThreadCpuSeconds() - between;
    plainTime += between - start;
    first += kDrainRows;
  }
  if (first == 0 || plainTime <= 0 || encipheredTime <= 0) return;
  state.counters["plain_rows/s"] = first / plainTime;
  state.counters["enciphered_rows/s"] = first / encipheredTime;
  state.counters["cost_ratio"] = encipheredTime / plainTime;
}

// The same drain through the inbound data manager, as the log access writes it
// (synchronous=FULL, the production setting).
void BM_Drain121DataManager(benchmark::State& state) {
  ptxtest::ScopedMachineRoot root;
  CInboundEventDataMgr db(u"data\\log.edb", kDefaultEventLogKey);
  _logentry entry;
  entry.IPFrom = 0xC8030201;
  entry.IPTo = 0x0200000A;
  entry.PortFrom = 0x5000;
  entry.PortTo = 0xBB01;
  entry.Flags = 3;
  entry.TCPControl = 6;
  long long rows = 0;
  for (auto _ : state) {
    db.Begin();
    for (int i = 0; i < kDrainRows; ++i) {
      entry.Time = 1700000000 + rows++;
      db.Insert(CInboundEventItem(entry));
    }
    db.Commit();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void Pages(benchmark::State& state, bool encrypt) {
  CPageCodec codec(kDefaultEventLogKey);
  std::vector<BYTE> page(kEventLogPageSize, 0x5A);
  std::vector<BYTE> out(kEventLogPageSize);
  for (auto _ : state) {
    if (encrypt) {
      codec.EncryptPage(page.data(), out.data());
    } else {
      codec.DecryptPage(page.data(), out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEventLogPageSize);
}

void BM_CodecEncryptPage(benchmark::State& state) { Pages(state, true); }
void BM_CodecDecryptPage(benchmark::State& state) { Pages(state, false); }

}  // namespace

BENCHMARK_CAPTURE(Drain121SyncFull, plain, false)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Drain121SyncFull, enciphered, true)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Drain121SyncOff, plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Drain121SyncOff, enciphered, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(CodecCostSyncOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Drain121DataManager)->Name("Drain121SyncFull/data_manager")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CodecEncryptPage);
BENCHMARK(BM_CodecDecryptPage);
