/*
 * Tests activation through session and elevation monikers, and HGLOBAL-backed streams. For each
 * test the fixture registers the test server's calculator class factory as a multi-use local
 * server, so monikers parsed from display names can bind to it; the fixture revokes it afterwards.
 * Parse failures are checked for the position they report. The stream tests first use a stream
 * that owns its memory, then one over caller memory that must outlive the stream.
 */
#include "test_interfaces.h"

#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class Moniker : public ptxtest::MachineTest {
 protected:
  // Runs after the members are built; cookie_ receives the registration that the destructor
  // revokes.
  Moniker() {
    TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory_));
    CoRegisterClassObject(CLSID_ServerCalculator, factory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
  }
  // Members are destroyed after this body in reverse order, so the registration is revoked, then
  // factory_ released, then com_ destroyed.
  ~Moniker() override { CoRevokeClassObject(cookie_); }

  // StringFromGUID2 writes the 38-character braced form plus a terminator; skipping the opening
  // brace and taking 36 characters drops both braces, the form the clsid: part is given here.
  static std::u16string WithoutBraces(REFCLSID clsid) {
    WCHAR text[39];
    StringFromGUID2(clsid, text, 39);
    return std::u16string(text + 1, 36);
  }

  ComScope com_;
  ATL::CComPtr<IClassFactory> factory_;
  DWORD cookie_ = 0;
};

TEST_F(Moniker, SessionMonikerBindsToTheClassObjectWhileSomeoneIsLoggedOn) {
  const std::u16string name = u"Session:Console!clsid:" + WithoutBraces(CLSID_ServerCalculator);
  ATL::CComPtr<IBindCtx> context;
  ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
  BIND_OPTS2 options{};
  options.cbStruct = sizeof options;
  ASSERT_EQ(context->GetBindOptions(&options), S_OK);
  // Binding must finish within five seconds of now; the options are read first so only the
  // deadline changes.
  options.dwTickCountDeadline = GetTickCount() + 5000;
  ASSERT_EQ(context->SetBindOptions(&options), S_OK);

  ATL::CComPtr<IMoniker> moniker;
  ULONG eaten = 0;
  ASSERT_EQ(MkParseDisplayNameEx(context, name.c_str(), &eaten, &moniker), S_OK);
  // The whole display name was consumed, so eaten equals its length.
  EXPECT_EQ(eaten, name.size());
  // The session asked for is kept (a numbered one too).
  for (const std::u16string session : {u"Console", u"2"}) {
    const std::u16string text = u"Session:" + session + u"!clsid:" + WithoutBraces(CLSID_ServerCalculator);
    ATL::CComPtr<IMoniker> parsed;
    ASSERT_EQ(MkParseDisplayNameEx(context, text.c_str(), &eaten, &parsed), S_OK);
    LPOLESTR display = nullptr;
    ASSERT_EQ(parsed->GetDisplayName(context, nullptr, &display), S_OK);
    EXPECT_EQ(std::u16string(display), text);
    // GetDisplayName allocates with the COM task allocator, so the text is freed with
    // CoTaskMemFree.
    CoTaskMemFree(display);
  }
  ATL::CComPtr<IClassFactory> classObject;
  // Binding the parsed moniker yields the registered class object, from which a calculator can be
  // made.
  ASSERT_EQ(moniker->BindToObject(context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&classObject)), S_OK);
  ATL::CComPtr<ICalculator> calculator;
  EXPECT_EQ(classObject->CreateInstance(nullptr, IID_ICalculator, reinterpret_cast<void**>(&calculator)), S_OK);

  plat::SetMachineSetting("console_user", "");  // nobody at the console
  // CComPtr's address-of expects an empty pointer, so the first class object is released before
  // the second bind writes into it.
  classObject.Release();
  // With nobody at the console the same moniker fails with CO_E_RUNAS_LOGON_FAILURE and leaves the
  // out pointer null.
  EXPECT_EQ(moniker->BindToObject(context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&classObject)),
            CO_E_RUNAS_LOGON_FAILURE);
  EXPECT_EQ(classObject, nullptr);
}

TEST_F(Moniker, ElevationMonikerMakesANewInstanceWithTheBindOptionsContext) {
  WCHAR clsid[39];
  StringFromGUID2(CLSID_ServerCalculator, clsid, 39);
  // The Elevation moniker takes the braced form after new:, which asks for a fresh instance rather
  // than the class object.
  const std::u16string name = std::u16string(u"Elevation:Administrator!new:") + clsid;
  BIND_OPTS3 options{};
  options.cbStruct = sizeof options;
  // BIND_OPTS3 carries the class context; cbStruct tells CoGetObject which size of options it was
  // given.
  options.dwClassContext = CLSCTX_LOCAL_SERVER;
  ATL::CComPtr<ICalculator> calculator;
  ASSERT_EQ(CoGetObject(name.c_str(), &options, IID_ICalculator, reinterpret_cast<void**>(&calculator)), S_OK);
  LONG sum = 0;
  EXPECT_EQ(calculator->Add(1, 1, &sum), S_OK);
  EXPECT_EQ(sum, 2);

  options.dwClassContext = CLSCTX_INPROC_HANDLER;  // nothing serves that context
  // Released first so the address-of below gets an empty pointer.
  calculator.Release();
  EXPECT_EQ(CoGetObject(name.c_str(), &options, IID_ICalculator, reinterpret_cast<void**>(&calculator)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Moniker, UnknownPartsAreSyntaxErrorsAtTheirPosition) {
  ATL::CComPtr<IBindCtx> context;
  CreateBindCtx(0, &context);
  struct Case {
    const char16_t* name;
    ULONG eaten;
  };
  // Each case pairs a bad name with the characters eaten before the fault: 16 is the length of
  // "Session:Console!", so the error sits at the unknown bogus: part. An unknown session, a
  // malformed clsid or an empty name fail at 0.
  const Case cases[] = {{u"Session:Console!bogus:1234", 16},
                        {u"Session:Nobody!clsid:50585450-0007-0000-0000-0000000000C1", 0},
                        {u"clsid:not-a-guid", 0},
                        {u"", 0}};
  for (const Case& c : cases) {
    ATL::CComPtr<IMoniker> moniker;
    // Preset to 99 so the check proves the call writes eaten even when it fails.
    ULONG eaten = 99;
    EXPECT_EQ(MkParseDisplayName(context, c.name, &eaten, &moniker), MK_E_SYNTAX);
    EXPECT_EQ(eaten, c.eaten);
    EXPECT_EQ(moniker, nullptr);
  }
}

TEST(HGlobalStream, ReadsWritesSeeksAndGrowsItsMemory) {
  ATL::CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  // Written without its terminator: 11 bytes.
  const char text[] = "<ptx></ptx>";
  ULONG written = 0;
  ASSERT_EQ(stream->Write(text, sizeof text - 1, &written), S_OK);
  EXPECT_EQ(written, sizeof text - 1);

  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, sizeof text - 1);
  LARGE_INTEGER move{};
  // Six back from the 11-byte end lands at offset 5, the start of "</ptx>".
  move.QuadPart = -6;
  ULARGE_INTEGER position{};
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 5u);
  char tail[16] = {};
  ULONG read = 0;
  // Asking for 16 bytes returns only the 6 that are left; tail starts zeroed, so it reads as a
  // terminated string.
  ASSERT_EQ(stream->Read(tail, sizeof tail, &read), S_OK);
  EXPECT_EQ(read, 6u);
  EXPECT_STREQ(tail, "</ptx>");
  // The read left the position at 11, so moving back 100 would go before the start and is refused.
  move.QuadPart = -100;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);

  HGLOBAL memory = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream, &memory), S_OK);
  // The stream's memory holds exactly the bytes written, 11.
  EXPECT_EQ(GlobalSize(memory), sizeof text - 1);
}

TEST(HGlobalStream, AStreamOverCallerMemoryStartsAtItsSizeAndLeavesItToTheCaller) {
  // GHND gives moveable, zeroed memory, which must be locked to reach its bytes.
  HGLOBAL memory = GlobalAlloc(GHND, 8);
  ASSERT_NE(memory, nullptr);
  auto* bytes = static_cast<BYTE*>(GlobalLock(memory));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(GlobalFlags(memory) & GMEM_LOCKCOUNT, 1u);
  std::memcpy(bytes, "abcdefgh", 8);
  EXPECT_FALSE(GlobalUnlock(memory));  // the last lock went
  EXPECT_FALSE(GlobalUnlock(memory));
  // A second unlock on memory no longer locked also fails, this time setting ERROR_NOT_LOCKED.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  {
    ATL::CComPtr<IStream> stream;
    // FALSE leaves freeing the memory to the caller when the stream is released.
    ASSERT_EQ(CreateStreamOnHGlobal(memory, FALSE, &stream), S_OK);
    ULARGE_INTEGER size{};
    size.QuadPart = 4;
    // Shrinking to 4 resizes the caller's memory; reading from position 0 then gets only the first
    // four bytes.
    ASSERT_EQ(stream->SetSize(size), S_OK);
    char data[8] = {};
    ULONG read = 0;
    stream->Read(data, sizeof data, &read);
    EXPECT_EQ(std::string(data, read), "abcd");
  }
  EXPECT_EQ(GlobalSize(memory), 4u);  // still the caller's
  // GlobalFree returns null on success and the handle itself on failure.
  EXPECT_EQ(GlobalFree(memory), nullptr);
  EXPECT_EQ(GlobalFree(memory), memory);  // already gone
}

}  // namespace
