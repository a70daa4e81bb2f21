#include "uishim/traffic/pie_legend.h"
#include "uishim/traffic/traffic_monitor.h"

#include "../images/chart_fixture.h"
#include "shared/os/localized_string.h"
#include "shared/tests/install_folder.h"
#include "uishim/config/api_helper.h"
#include "uishim/images/l10n_bitmap.h"
#include "uishim/images/pie_chart.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <win32/text/utf.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace {

using api_double::CategoryDouble;
using api_double::CollectionDouble;
using api_double::RootDouble;
using chart_test::Buckets;
using chart_test::ReadBitmapFile;
using uishim::CPtxpWebTrafficStat;

// Converts to UTF-8 so that failure output shows readable text.
std::string U8(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

// The automation API as the monitor reads it: the global traffic (108), the programs'
// traffic (109) and the live connections (110), all doubles.
class TrafficMonitorTest : public chart_test::ChartTest {
 protected:
  // The global traffic has series 6 and 7. Property 3 is a bucket whose counters 0 and 1 hold 1234
  // and 99 as decimals, and the get_GlobalValue reads below check those numbers.
  TrafficMonitorTest() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
    ResetLocalizedStringsForTesting();
    uishim::ResetL10NBitmapsForTesting();
    global_ = chart_test::TrafficOf({{6, Buckets(60, {10, 20})}, {7, Buckets(96, {0, 0})}});
    auto bucket = ptxtest::MakeDouble<CategoryDouble>();
    bucket->values = {{0, chart_test::DecimalOf(1234)}, {1, chart_test::DecimalOf(99)}};
    global_->values[3] = ATL::CComVariant(static_cast<IDispatch*>(bucket));
    root_->categories[108] = {ATL::CComVariant(static_cast<IDispatch*>(global_))};
    root_->categories[109] = {ATL::CComVariant(static_cast<IDispatch*>(programs_))};
    root_->categories[110] = {ATL::CComVariant(static_cast<IDispatch*>(connections_))};
  }
  // The destructor body runs before members are destroyed, so CAPIHelper's Global Interface Table
  // entries are released while the doubles still exist.
  ~TrafficMonitorTest() override { uishim::CAPIHelper::ReleaseGIT(); }

  // Connection properties: 0 is the program path, 1 the remote address, 2 the port and 3 whether
  // it listens.
  void Connection(const std::u16string& path, const std::u16string& remote, LONG port, bool listening) {
    connections_->AddNew({{0, ATL::CComVariant(path.c_str())},
                          {1, ATL::CComVariant(remote.c_str())},
                          {2, ATL::CComVariant(port)},
                          {3, ATL::CComVariant(listening)}});
  }
  // A program's traffic: `total` bytes in one bucket of its sum series (property 2).
  void Traffic(const std::u16string& path, std::uint64_t total) {
    // Property 1 is a 60-bucket series with `total` in its first bucket.
    programs_->AddNew({{0, ATL::CComVariant(path.c_str())},
                       {1, chart_test::BucketCollection(Buckets(60, {total, 0}))},
                       {2, chart_test::BucketCollection({{total, 0}})}});
  }

  ATL::CComPtr<ATL::CComObject<CPtxpWebTrafficStat>> Monitor() { return ptxtest::MakeDouble<CPtxpWebTrafficStat>(); }

  // get_PieData's legend as strings. A non-string element shows as "?", so a wrong type fails the
  // comparison visibly.
  static std::vector<std::u16string> Legend(CPtxpWebTrafficStat& monitor) {
    ATL::CComVariant legend;
    EXPECT_EQ(monitor.get_PieData(&legend), S_OK);
    std::vector<std::u16string> texts;
    if (legend.vt != (VT_ARRAY | VT_VARIANT)) return texts;
    LONG upper = -1;
    SafeArrayGetUBound(legend.parray, 1, &upper);
    for (LONG i = 0; i <= upper; ++i) {
      ATL::CComVariant element;
      SafeArrayGetElement(legend.parray, &i, &element);
      texts.push_back(element.vt == VT_BSTR ? element.bstrVal : u"?");
    }
    return texts;
  }

  // The program objects, as the page reads them.
  struct Program {
    std::u16string name, path, graph, icon;
    ULONGLONG connections = 0;
    ATL::CComPtr<IPtxpWebAppTraffic> object;
  };
  // Reads every property the page uses. A null graph or icon BSTR becomes an empty string so that
  // one can be compared.
  static std::vector<Program> Programs(CPtxpWebTrafficStat& monitor) {
    ATL::CComVariant list;
    EXPECT_EQ(monitor.get_Applications(&list), S_OK);
    std::vector<Program> programs;
    LONG upper = -1;
    SafeArrayGetUBound(list.parray, 1, &upper);
    for (LONG i = 0; i <= upper; ++i) {
      ATL::CComVariant element;
      SafeArrayGetElement(list.parray, &i, &element);
      Program program;
      element.pdispVal->QueryInterface(IID_IPtxpWebAppTraffic, reinterpret_cast<void**>(&program.object));
      ATL::CComBSTR text;
      program.object->get_Name(&text);
      program.name = text.m_str;
      text.Empty();
      program.object->get_Path(&text);
      program.path = text.m_str;
      text.Empty();
      program.object->get_TrafficGraph(&text);
      program.graph = text.m_str != nullptr ? text.m_str : u"";
      text.Empty();
      program.object->get_Icon(&text);
      program.icon = text.m_str != nullptr ? text.m_str : u"";
      ATL::CComVariant count;
      program.object->get_Connections(&count);
      program.connections = count.ullVal;
      programs.push_back(std::move(program));
    }
    return programs;
  }

  static std::u16string PathOfUrl(const std::u16string& url) {
    std::u16string path = url.substr(8);
    for (auto& c : path)
      if (c == u'/') c = u'\\';
    return path;
  }

  ATL::CComPtr<ATL::CComObject<RootDouble>> root_ = ptxtest::MakeDouble<RootDouble>();
  // While the fixture lives, creating the config class gives root_, which is declared first so it
  // exists here.
  ptxtest::ScopedClassDouble api_{CLSID_HvPersonalFirewallConfig, root_};
  chart_test::TrafficObject global_;
  ATL::CComPtr<ATL::CComObject<CollectionDouble>> programs_ = ptxtest::MakeDouble<CollectionDouble>();
  ATL::CComPtr<ATL::CComObject<CollectionDouble>> connections_ = ptxtest::MakeDouble<CollectionDouble>();
};

TEST_F(TrafficMonitorTest, NothingToShowGivesOneFullSliceAndNoPrograms) {
  auto monitor = Monitor();
  ATL::CComVariant value;
  // Before any Update there is no fetched global object, so the read fails with E_POINTER.
  EXPECT_EQ(monitor->get_GlobalValue(ATL::CComVariant(3), ATL::CComVariant(0), &value), E_POINTER) << "before Update";
  ATL::CComBSTR url;
  EXPECT_EQ(monitor->get_PieGraph(&url), S_OK);
  // Before any Update there is no pie picture, so its URL is empty.
  EXPECT_EQ(url.Length(), 0u);

  ASSERT_EQ(monitor->Update(), S_OK);
  EXPECT_TRUE(Programs(*monitor).empty());
  EXPECT_EQ(Legend(*monitor), std::vector<std::u16string>{u"No network activity"});
  url.Empty();
  ASSERT_EQ(monitor->get_PieGraph(&url), S_OK);
  const std::u16string pieUrl = url.m_str;
  ASSERT_EQ(pieUrl.rfind(u"file:///C:/ProgramData/Halvex/PTX/Temp/pie_", 0), 0u) << U8(pieUrl);
  const auto pie = ReadBitmapFile(PathOfUrl(pieUrl));
  ASSERT_EQ(pie.width, 157);
  ASSERT_EQ(pie.height, 77);
  // With nothing to share, the single slice takes the first colour at the centre of the picture.
  EXPECT_EQ(pie.At(78, 36), uishim::PieChart::TopColour(0)) << "one full slice";
  url.Empty();
  ASSERT_EQ(monitor->get_TrafficGraph(&url), S_OK);
  const auto graph = ReadBitmapFile(PathOfUrl(url.m_str));
  EXPECT_EQ(graph.width, 485);
  EXPECT_EQ(graph.At(80, 20), 0x595959u) << "the localised background's axis";
  EXPECT_EQ(graph.At(40, 20), 0xFFFFFFu);

  // The global traffic's buckets, through the object the pass fetched: the answer is that
  // of the last GetValue made, and a step that fails leaves the value as it was.
  const struct {
    const char* what;
    ATL::CComVariant type;
    LONG id;
    HRESULT hr;
    std::optional<std::uint64_t> counter;  // nothing: the value kept
  } reads[] = {
      {"a bucket's first counter", ATL::CComVariant(3), 0, S_OK, 1234},
      {"its second counter", ATL::CComVariant(3), 1, S_OK, 99},
      {"no such counter: the bucket's answer", ATL::CComVariant(3), 5, S_OK, std::nullopt},
      {"no such bucket: the API's answer", ATL::CComVariant(42), 0, S_OK, std::nullopt},
      {"a series, no bucket of counters: the API's answer", ATL::CComVariant(6), 0, S_OK, std::nullopt},
      {"a type that does not convert", ATL::CComVariant(u"three"), 0, DISP_E_TYPEMISMATCH, std::nullopt},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.what);
    // The value is preset to 777, so a read that leaves it unchanged can be told apart from one
    // that stores.
    value = LONG{777};
    EXPECT_EQ(monitor->get_GlobalValue(r.type, ATL::CComVariant(r.id), &value), r.hr);
    if (r.counter) {
      EXPECT_EQ(value.vt, VT_DECIMAL);
      // The expected counters fit in the decimal's low 64 bits.
      EXPECT_EQ(value.decVal.Lo64, *r.counter);
    } else {
      EXPECT_EQ(value, ATL::CComVariant(LONG{777}));
    }
  }

  // Another series, and an argument that does not convert stores nothing.
  const std::u16string before = PathOfUrl(url.m_str);
  // A series that does not convert fails before anything is stored. Series 7 then takes effect and
  // the graph is drawn again to a new file.
  EXPECT_EQ(monitor->ChangeTrafficGraphType(ATL::CComVariant(u"x"), ATL::CComVariant(true)), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(monitor->ChangeTrafficGraphType(ATL::CComVariant(7), ATL::CComVariant(true)), S_OK);
  url.Empty();
  monitor->get_TrafficGraph(&url);
  EXPECT_NE(PathOfUrl(url.m_str), before);
  EXPECT_EQ(GetFileAttributesW(before.c_str()), INVALID_FILE_ATTRIBUTES) << "the replaced graph's file is deleted";
}

TEST_F(TrafficMonitorTest, ProgramsAreGroupedAndKeepAtMostTwentyConnections) {
  // 25 connections for one program, more than the 20 a program keeps.
  for (LONG i = 0; i < 25; ++i) Connection(u"C:\\Apps\\busy.exe", u"10.0.0.1", 1000 + i, false);
  // "System" and "System Process" both end up under the program "System", which then has 2
  // connections.
  Connection(u"System", u"", 445, true);
  Connection(u"System Process", u"10.0.0.9", 139, false);
  Connection(u"\\??\\C:\\Apps\\Quiet.exe", u"10.0.0.2", 80, false);
  Connection(u"c:\\apps\\quiet.exe", u"10.0.0.3", 443, false);
  Traffic(u"C:\\Apps\\busy.exe", 5000);
  auto monitor = Monitor();
  ASSERT_EQ(monitor->Update(), S_OK);
  const auto programs = Programs(*monitor);
  ASSERT_EQ(programs.size(), 3u);
  // In name order: "System", then the two unidentified programs by path.
  EXPECT_EQ(U8(programs[0].name), "System");
  EXPECT_EQ(U8(programs[0].path), "System");
  EXPECT_EQ(programs[0].connections, 2u);
  EXPECT_EQ(U8(programs[1].name), "Unidentified program");
  EXPECT_EQ(U8(programs[1].path), "C:\\Apps\\busy.exe");
  EXPECT_EQ(programs[1].connections, 20u) << "25 reported";
  EXPECT_EQ(U8(programs[2].path), "C:\\Apps\\Quiet.exe") << "shown without \\??\\, both spellings grouped";
  EXPECT_EQ(programs[2].connections, 2u);

  // Every program has a graph; one without traffic statistics the empty one.
  for (const auto& program : programs) EXPECT_EQ(ReadBitmapFile(PathOfUrl(program.graph)).width, 485);

  ATL::CComVariant port;
  // Index 19 is the last of the 20 kept connections, whose port is 1000 + 19.
  EXPECT_EQ(programs[1].object->get_Port(ATL::CComVariant(19), &port), S_OK);
  EXPECT_EQ(port.vt, VT_INT);
  EXPECT_EQ(port.intVal, 1019);
  ATL::CComVariant listening;
  ASSERT_EQ(programs[0].object->get_Listening(ATL::CComVariant(0), &listening), S_OK);
  // System's first connection is the one listening on port 445.
  EXPECT_EQ(listening.intVal, -1);
  ATL::CComBSTR remote;
  ASSERT_EQ(programs[2].object->get_RemoteIP(ATL::CComVariant(1), &remote), S_OK);
  EXPECT_EQ(U8(remote.m_str), "10.0.0.3");
  // Indices outside 0 to 19 are rejected for a program with 20 connections.
  EXPECT_EQ(programs[1].object->get_Port(ATL::CComVariant(-1), &port), E_INVALIDARG);
  EXPECT_EQ(programs[1].object->get_Port(ATL::CComVariant(20), &port), E_INVALIDARG);
  EXPECT_EQ(programs[1].object->get_Listening(ATL::CComVariant(u"one"), &listening), DISP_E_TYPEMISMATCH);

  // The handed-out objects are copies: they outlive the next pass.
  connections_->items.clear();
  // The new pass finds no connections and makes no programs. The objects from the earlier pass
  // still answer with their own data.
  ASSERT_EQ(monitor->Update(), S_OK);
  EXPECT_TRUE(Programs(*monitor).empty());
  EXPECT_EQ(U8(programs[2].path), "C:\\Apps\\Quiet.exe");
  ATL::CComVariant count;
  programs[1].object->get_Connections(&count);
  EXPECT_EQ(count.ullVal, 20u);
}

TEST_F(TrafficMonitorTest, TheFourLargestProgramsAndTheOthersShareThePie) {
  // Together these make 10,000 bytes, and idle.exe adds none.
  const std::uint64_t volumes[] = {4000, 3000, 1500, 1000, 300, 200};
  for (std::size_t i = 0; i < std::size(volumes); ++i)
    Traffic(u"C:\\P\\p" + plat::Utf8ToUtf16(std::to_string(i)) + u".exe", volumes[i]);
  Traffic(u"C:\\P\\idle.exe", 0);
  Connection(u"C:\\P\\p1.exe", u"10.0.0.1", 80, false);
  auto monitor = Monitor();
  ASSERT_EQ(monitor->Update(), S_OK);
  // Shares of 10,000 bytes: 40, 30, 15, 10 and the others' 5.
  EXPECT_EQ(Legend(*monitor),
            (std::vector<std::u16string>{u"Unidentified program (40%)", u"Unidentified program (30%)",
                                         u"Unidentified program (15%)", u"Unidentified program (10%)",
                                         u"Other programs (5%)"}));
  // Only p1 has a live connection, so only it becomes a program object, though all six programs
  // share the pie.
  EXPECT_EQ(Programs(*monitor).size(), 1u) << "traffic without a live connection makes no program object";
}

// Language 1055 puts the percent sign first. With rtl, every case shown puts the percent sign
// first and wraps the share in U+202A and U+202C.
TEST(PieLegend, FormatsFollowTheLanguageAndDirection) {
  struct Case {
    LANGID language;
    bool rtl;
    std::u16string expected;
  };
  const Case cases[] = {
      {1033, false, u"Mail (42%)"},
      {1055, false, u"Mail (%42)"},
      {1037, true, u"Mail \u202A(42%)\u202C"},
      {1033, true, u"Mail \u202A(%42)\u202C"},
      {1055, true, u"Mail \u202A(%42)\u202C"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(U8(uishim::LegendText(u"Mail", 42, c.language, c.rtl)), U8(c.expected)) << c.language << c.rtl;
}

TEST(PieLegend, SharesOfAtLeastOneAddUpToAHundred) {
  // 97 + 1 + 1 + 1: the small ones raised to 1, the last takes what remains.
  uishim::TrafficAppRecord big(u"C:\\big.exe");
  uishim::TrafficAppRecord small1(u"C:\\s1.exe");
  uishim::TrafficAppRecord small2(u"C:\\s2.exe");
  big.volume = 9990;
  small1.volume = 5;
  small2.volume = 5;
  const auto slices = uishim::ShareOut({&big, &small1, &small2}, 10000, 1033, false);
  // 9990 of 10000 gives 99, and 5 gives 1. That uses up the hundred, so the last slice gets 0.
  EXPECT_EQ(slices.values, (std::vector<int>{99, 1, 0})) << "nothing left for the last once the share is used up";
  const auto two = uishim::ShareOut({&big, &small1}, 9995, 1033, false);
  // 9990 of 9995 gives 99, and the last slice takes the remaining 1.
  EXPECT_EQ(two.values, (std::vector<int>{99, 1}));
  const auto none = uishim::ShareOut({}, 0, 1033, false);
  // With no records there is one slice of 100, matching the single full slice of an empty pie.
  EXPECT_EQ(none.values, std::vector<int>{100});
}

TEST(TrafficOrders, NamesAndVolumesAreStrictWeakOrders) {
  uishim::TrafficAppRecord a(u"C:\\a.exe");
  uishim::TrafficAppRecord upper(u"C:\\A.EXE");
  uishim::TrafficAppRecord b(u"C:\\b.exe");
  uishim::TrafficAppRecord tricky(u"x_C:\\a.exe");
  for (auto* record : {&a, &upper, &b}) record->displayName = u"Same";
  tricky.displayName = u"Same_x";  // "<name>_<path>" equals neither of the others'
  // Two records with one display name and paths that differ only in case are equivalent: neither
  // is less.
  EXPECT_FALSE(uishim::LessByName(&a, &upper));
  EXPECT_FALSE(uishim::LessByName(&upper, &a)) << "one path in two cases: equivalent";
  EXPECT_TRUE(uishim::LessByName(&a, &b));
  EXPECT_FALSE(uishim::LessByName(&b, &a));
  // Exactly one direction holds, so a collision of the joined name and path never makes the two
  // equivalent.
  EXPECT_NE(uishim::LessByName(&a, &tricky), uishim::LessByName(&tricky, &a));

  a.volume = 5;
  upper.volume = 7;
  b.volume = 5;
  // The same path is equivalent whatever the volumes.
  EXPECT_FALSE(uishim::LessByVolume(&a, &upper)) << "the same path whatever the volume";
  EXPECT_FALSE(uishim::LessByVolume(&upper, &a));
  // Equal volumes are ordered by path, so exactly one direction holds.
  EXPECT_NE(uishim::LessByVolume(&a, &b), uishim::LessByVolume(&b, &a)) << "equal volumes: by path";
  b.volume = 6;
  EXPECT_TRUE(uishim::LessByVolume(&b, &a)) << "larger first";
}

TEST_F(TrafficMonitorTest, RightToLeftPicturesAreMirrored) {
  Traffic(u"C:\\P\\one.exe", 600);
  Traffic(u"C:\\P\\two.exe", 400);
  auto leftToRight = Monitor();
  auto rightToLeft = Monitor();
  // RTL is set before Update, so this monitor draws its pictures mirrored.
  ASSERT_EQ(rightToLeft->put_RTL(VARIANT_TRUE), S_OK);
  ASSERT_EQ(leftToRight->Update(), S_OK);
  ASSERT_EQ(rightToLeft->Update(), S_OK);
  // Member-function pointers let one loop compare the pie and the traffic graph.
  for (const auto get : {&CPtxpWebTrafficStat::get_PieGraph, &CPtxpWebTrafficStat::get_TrafficGraph}) {
    ATL::CComBSTR ltr;
    ATL::CComBSTR rtl;
    ((*leftToRight).*get)(&ltr);
    ((*rightToLeft).*get)(&rtl);
    const auto plain = ReadBitmapFile(PathOfUrl(ltr.m_str));
    ASSERT_GT(plain.width, 0);
    EXPECT_EQ(ReadBitmapFile(PathOfUrl(rtl.m_str)).pixels, plain.Mirrored().pixels);
  }
  // 600 of 1000 bytes gives 60, in the right-to-left form.
  EXPECT_EQ(U8(Legend(*rightToLeft)[0]), U8(u"Unidentified program \u202A(%60)\u202C"));
}

TEST_F(TrafficMonitorTest, ConcurrentUpdatesAndReadsAreSerialised) {
  Connection(u"C:\\P\\one.exe", u"10.0.0.1", 80, false);
  Traffic(u"C:\\P\\one.exe", 600);
  auto monitor = Monitor();
  // Reads beside the passes for as long as they run (at least a thousand). A pass draws
  // every picture: about a quarter of a second under ThreadSanitizer, where this test runs
  // alone as a long one, and a twentieth under AddressSanitizer; 40 passes overlap enough
  // reads there, 100 elsewhere.
#if defined(__SANITIZE_THREAD__)
  constexpr int kUpdates = 40;
#else
  constexpr int kUpdates = 100;
#endif
  constexpr int kReads = 1000;
  std::atomic<bool> updating{true};
  std::thread updater([&] {
    CInitCom com;
    for (int i = 0; i < kUpdates; ++i) EXPECT_EQ(monitor->Update(), S_OK);
    updating = false;
  });
  int reads = 0;
  // Reading goes on until both the thousand reads are done and the updater has finished.
  for (; reads < kReads || updating; ++reads) {
    ATL::CComVariant list;
    const HRESULT read = monitor->get_Applications(&list);
    EXPECT_EQ(read, S_OK) << "read " << reads;
    if (read != S_OK) break;  // the updater is still joined below
    // Past the thousand, a pause between reads leaves the lock to the passes.
    if (reads >= kReads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  updater.join();
  // After the passes end, the one connected program is still there.
  EXPECT_EQ(Programs(*monitor).size(), 1u);
}

// LoadString accepts a number given as a string or an integer. An unknown number gives an empty
// string with S_OK, and text that is not a number fails with DISP_E_TYPEMISMATCH.
TEST_F(TrafficMonitorTest, LocalisedStringsByAnyNumber) {
  auto monitor = Monitor();
  ATL::CComVariant text;
  ASSERT_EQ(monitor->LoadString(ATL::CComVariant(u"103"), &text), S_OK);
  EXPECT_EQ(text.vt, VT_BSTR);
  EXPECT_EQ(U8(text.bstrVal), "System");
  ASSERT_EQ(monitor->LoadString(ATL::CComVariant(999999), &text), S_OK);
  EXPECT_EQ(U8(text.bstrVal), "");
  EXPECT_EQ(monitor->LoadString(ATL::CComVariant(u"x"), &text), DISP_E_TYPEMISMATCH);
}

}  // namespace
