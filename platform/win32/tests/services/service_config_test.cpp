/*
 * Checks that creating and changing a service leave the configuration that the Win32 service API
 * reports and the registry values under the Services key the way Windows would record them. The
 * fixture's helpers read those values back as raw bytes and build the expected bytes. Text adds
 * the terminating null, Words writes little-endian DWORDs, Query does the two-step
 * QueryServiceConfigW call and List splits a double-null multi-string. The tests also cover the
 * errors that creation, dependency cycles, optional settings, enumeration paging and remote
 * managers must produce.
 */
#include "services/service_fixture.h"

#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using svctest::ErrorOf;
using svctest::ScopedSc;
using Bytes = std::vector<BYTE>;

class ServiceConfig : public svctest::ServiceTest {
 protected:
  // Returns the raw data of a value under the service's key, or an empty vector when either the
  // key or the value cannot be read, so a missing value and an empty one compare alike. The first
  // query only learns the size; the second fills a buffer of exactly that size, and its result is
  // not checked.
  static Bytes Value(const char16_t* service, const char16_t* name, DWORD* type = nullptr) {
    ptxtest::UniqueKey key;
    const std::u16string path = std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\") + service;
    DWORD size = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS ||
        RegQueryValueExW(key.get(), name, nullptr, type, nullptr, &size) != ERROR_SUCCESS)
      return {};
    Bytes data(size);
    RegQueryValueExW(key.get(), name, nullptr, type, data.data(), &size);
    return data;
  }
  // String values are compared with their terminating null included, so the null is appended
  // before the text is turned into bytes.
  static Bytes Text(std::u16string_view text) { return ptxtest::Utf16Bytes(std::u16string(text) + u'\0'); }
  // Each word is written least significant byte first, e.g. 2 becomes 02 00 00 00, which is how
  // REG_DWORD and binary service data lay out their words.
  static Bytes Words(std::initializer_list<DWORD> words) {
    Bytes bytes;
    for (const DWORD w : words)
      for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<BYTE>(w >> shift));
    return bytes;
  }

  // Holds the whole buffer QueryServiceConfigW filled; the string pointers in the struct point
  // into bytes, so the Config must stay alive while they are read.
  struct Config {
    QUERY_SERVICE_CONFIGW* operator->() { return reinterpret_cast<QUERY_SERVICE_CONFIGW*>(bytes.data()); }
    Bytes bytes;
  };
  // The probe call with no buffer must fail with ERROR_INSUFFICIENT_BUFFER and report the size;
  // the second call then fills a buffer of that size.
  static Config Query(SC_HANDLE service) {
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    Config config{Bytes(needed)};
    EXPECT_TRUE(QueryServiceConfigW(service, config.operator->(), needed, &needed)) << GetLastError();
    return config;
  }
  // Walks a double-null-terminated list by stepping past each string and its null. For
  // "RpcSs\0+NetworkProvider\0\0" it steps 6 and then 17 characters and stops at the final null; a
  // list that starts with a null gives no entries.
  static std::vector<std::u16string> List(const WCHAR* list) {
    std::vector<std::u16string> texts;
    for (; *list != u'\0'; list += texts.back().size() + 1) texts.emplace_back(list);
    return texts;
  }
};

TEST_F(ServiceConfig, ACreatedServiceIsRecordedAsAtHome) {
  const auto manager = Manager(GENERIC_WRITE);
  ASSERT_NE(manager, nullptr);
  // The start name is left null, so the manager must fill in LocalSystem; the "+" entry of the
  // dependency list names a group, not a service.
  const ScopedSc service(CreateServiceW(
      manager.get(), u"HvPTXSvc", u"Halvex Personal Firewall", SERVICE_ALL_ACCESS, SERVICE_WIN32_SHARE_PROCESS,
      SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, u"\"C:\\Program Files\\Halvex\\HvSvHost.exe\" /HvCoreSvc", nullptr,
      nullptr, u"RpcSs\0+NetworkProvider\0", nullptr, nullptr));
  ASSERT_NE(service, nullptr) << GetLastError();

  auto config = Query(service.get());
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_SHARE_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(std::u16string(config->lpBinaryPathName), u"\"C:\\Program Files\\Halvex\\HvSvHost.exe\" /HvCoreSvc");
  EXPECT_EQ(List(config->lpDependencies), (std::vector<std::u16string>{u"RpcSs", u"+NetworkProvider"}));
  EXPECT_EQ(std::u16string(config->lpServiceStartName), u"LocalSystem");
  EXPECT_EQ(std::u16string(config->lpDisplayName), u"Halvex Personal Firewall");

  // type is reused by each Value call that asks for the value's registry type.
  DWORD type = 0;
  EXPECT_EQ(Value(u"HvPTXSvc", u"Type"), Words({SERVICE_WIN32_SHARE_PROCESS}));
  EXPECT_EQ(Value(u"hvptxsvc", u"Start"), Words({SERVICE_AUTO_START})) << "service names ignore case";
  EXPECT_EQ(Value(u"HvPTXSvc", u"ImagePath", &type),
            Text(u"\"C:\\Program Files\\Halvex\\HvSvHost.exe\" /HvCoreSvc"));
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  // The length is given explicitly because a char16_t pointer alone would end at the first null; 7
  // counts "RpcSs" and two nulls. Only the plain service is stored here, and the group goes to
  // DependOnGroup without its "+".
  EXPECT_EQ(Value(u"HvPTXSvc", u"DependOnService", &type), ptxtest::Utf16Bytes(std::u16string(u"RpcSs\0\0", 7)));
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  // 17 is the 15 characters of the group name plus the two nulls that end the list.
  EXPECT_EQ(Value(u"HvPTXSvc", u"DependOnGroup"), ptxtest::Utf16Bytes(std::u16string(u"NetworkProvider\0\0", 17)));
  EXPECT_EQ(Value(u"HvPTXSvc", u"ObjectName"), Text(u"LocalSystem"));
}

// Every case below must fail without leaving a service behind; "Existing" is given the display
// name used by the two duplicate-name cases.
TEST_F(ServiceConfig, CreationRefusesWhatTheManagerRefuses) {
  ASSERT_NE(Create(u"Existing"), nullptr);
  ASSERT_TRUE(ChangeServiceConfigW(Open(u"Existing").get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"Shown Name"));
  struct Case {
    const char* what;
    DWORD managerAccess;
    const char16_t* name;
    const char16_t* display;
    DWORD type;
    DWORD start;
    DWORD errorControl;
    const char16_t* path;
    DWORD error;
  };
  const DWORD own = SERVICE_WIN32_OWN_PROCESS, demand = SERVICE_DEMAND_START, normal = SERVICE_ERROR_NORMAL;
  const char16_t* exe = u"C:\\x.exe";
  // Name and display-name clashes are checked without regard to case, and a new service name may
  // not equal another service's display name either.
  const Case cases[] = {
      {"no right to create", GENERIC_READ, u"New", nullptr, own, demand, normal, exe, ERROR_ACCESS_DENIED},
      {"backslash in name", SC_MANAGER_ALL_ACCESS, u"a\\b", nullptr, own, demand, normal, exe, ERROR_INVALID_NAME},
      {"empty name", SC_MANAGER_ALL_ACCESS, u"", nullptr, own, demand, normal, exe, ERROR_INVALID_NAME},
      {"name taken", SC_MANAGER_ALL_ACCESS, u"EXISTING", nullptr, own, demand, normal, exe, ERROR_SERVICE_EXISTS},
      {"display name taken", SC_MANAGER_ALL_ACCESS, u"New", u"shown name", own, demand, normal, exe,
       ERROR_DUPLICATE_SERVICE_NAME},
      {"name is a display name", SC_MANAGER_ALL_ACCESS, u"Shown Name", nullptr, own, demand, normal, exe,
       ERROR_DUPLICATE_SERVICE_NAME},
      {"unknown type", SC_MANAGER_ALL_ACCESS, u"New", nullptr, 0x40, demand, normal, exe, ERROR_INVALID_PARAMETER},
      {"boot start of a program", SC_MANAGER_ALL_ACCESS, u"New", nullptr, own, SERVICE_BOOT_START, normal, exe,
       ERROR_INVALID_PARAMETER},
      {"unknown start", SC_MANAGER_ALL_ACCESS, u"New", nullptr, own, 5, normal, exe, ERROR_INVALID_PARAMETER},
      {"unknown error control", SC_MANAGER_ALL_ACCESS, u"New", nullptr, own, demand, 4, exe, ERROR_INVALID_PARAMETER},
      {"no program", SC_MANAGER_ALL_ACCESS, u"New", nullptr, own, demand, normal, nullptr, ERROR_INVALID_PARAMETER},
  };
  // A fresh manager handle is opened for each case with that case's access, so only the first case
  // lacks the right to create.
  for (const auto& c : cases) {
    const auto manager = Manager(c.managerAccess);
    const ScopedSc service(CreateServiceW(manager.get(), c.name, c.display, SERVICE_ALL_ACCESS, c.type, c.start,
                                          c.errorControl, c.path, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(service, nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // No case may have created "New", even though most of them use that name.
  EXPECT_EQ(ErrorOf(Open(u"New") != nullptr), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// Control characters, including DEL and the Latin-1 controls, and unpaired UTF-16 surrogates make
// a name invalid for both creating and opening; the last case has a high surrogate followed by a
// complete pair, so the first surrogate is unpaired.
TEST_F(ServiceConfig, ANameIsPlainText) {
  struct Case {
    const char* what;
    std::u16string name;
  };
  const Case refused[] = {
      {"line break", u"Evil\nSvc"},
      {"carriage return", u"Evil\rSvc"},
      {"tab", u"Evil\tSvc"},
      {"control character", u"Evil\x01Svc"},
      {"delete", u"Evil\x7fSvc"},
      {"control character of Latin-1", u"Evil\x85Svc"},
      {"high surrogate at the end", std::u16string{u'A', char16_t{0xD800}}},
      {"low surrogate alone", std::u16string{char16_t{0xDC00}, u'B'}},
      {"high surrogate before another", std::u16string{char16_t{0xD800}, char16_t{0xD800}, char16_t{0xDC00}}},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(ErrorOf(Create(c.name.c_str()) != nullptr), static_cast<DWORD>(ERROR_INVALID_NAME)) << c.what;
    EXPECT_EQ(ErrorOf(Open(c.name.c_str()) != nullptr), static_cast<DWORD>(ERROR_INVALID_NAME)) << c.what;
  }
}

// Svc depends on Base before Base exists, which shows that creation does not require dependencies
// to exist yet.
TEST_F(ServiceConfig, ChangesKeepWhatIsNotChanged) {
  const auto service = Create(u"Svc", u"C:\\a.exe", u"Base\0");
  ASSERT_NE(service, nullptr);
  ASSERT_NE(Create(u"Base"), nullptr);
  ASSERT_TRUE(ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      << GetLastError();
  auto config = Query(service.get());
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DISABLED));
  EXPECT_EQ(std::u16string(config->lpBinaryPathName), u"C:\\a.exe");
  EXPECT_EQ(List(config->lpDependencies), std::vector<std::u16string>{u"Base"});

  // An empty multi-string (a single null) clears the dependencies, while the null arguments leave
  // the other settings as they are.
  ASSERT_TRUE(ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, u"C:\\b.exe",
                                   nullptr, nullptr, u"\0", nullptr, nullptr, u"Other"));
  config = Query(service.get());
  EXPECT_EQ(std::u16string(config->lpBinaryPathName), u"C:\\b.exe");
  EXPECT_TRUE(List(config->lpDependencies).empty());
  // Clearing removes the registry value instead of writing an empty list.
  EXPECT_TRUE(Value(u"Svc", u"DependOnService").empty()) << "no dependencies, no value";
  EXPECT_EQ(std::u16string(config->lpDisplayName), u"Other");
}

// B already depends on A, so giving A a dependency on itself or on B would close a loop and is
// refused.
TEST_F(ServiceConfig, ADependencyThatLeadsBackIsRefused) {
  const auto a = Create(u"A");
  const auto b = Create(u"B", u"C:\\b.exe", u"A\0");
  ASSERT_TRUE(a && b);
  for (const char16_t* dependencies : {u"A\0", u"B\0"}) {
    EXPECT_FALSE(ChangeServiceConfigW(a.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                      nullptr, dependencies, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CIRCULAR_DEPENDENCY));
  }
}

TEST_F(ServiceConfig, OptionalSettingsAreRecordedAsAtHome) {
  const auto service = Create(u"Svc");
  ASSERT_NE(service, nullptr);
  SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(u"Helps protect your computer.")};
  ASSERT_TRUE(ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description)) << GetLastError();
  EXPECT_EQ(Value(u"Svc", u"Description"), Text(u"Helps protect your computer."));

  SC_ACTION actions[] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSW failure{86400, nullptr, nullptr, 3, actions};
  ASSERT_TRUE(ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) << GetLastError();
  // The expected layout is reset period, the two string slots as 0, the count 3, then 20 (the byte
  // size of that five-word header, after which the actions start), followed by a type and a delay
  // for each action.
  EXPECT_EQ(Value(u"Svc", u"FailureActions"), Words({86400, 0, 0, 3, 20, 1, 60000, 1, 60000, 0, 0}));

  SERVICE_DELAYED_AUTO_START_INFO delayed{FALSE};
  ASSERT_TRUE(ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed));
  EXPECT_EQ(Value(u"Svc", u"DelayedAutostart"), Words({0}));

  // An empty description and a zero action count remove the values instead of storing empty data.
  SERVICE_DESCRIPTIONW cleared{const_cast<LPWSTR>(u"")};
  SERVICE_FAILURE_ACTIONSW none{0, nullptr, nullptr, 0, actions};
  ASSERT_TRUE(ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &cleared));
  ASSERT_TRUE(ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &none));
  EXPECT_TRUE(Value(u"Svc", u"Description").empty());
  EXPECT_TRUE(Value(u"Svc", u"FailureActions").empty());

  // The manager rejects an information level it does not support before it looks at the data.
  EXPECT_FALSE(ChangeServiceConfig2W(service.get(), 7, &delayed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  // The handle has only SERVICE_CHANGE_CONFIG, so restart actions are refused.
  const auto noStart = Open(u"Svc", SERVICE_CHANGE_CONFIG);
  EXPECT_FALSE(ChangeServiceConfig2W(noStart.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
      << "restarting on failure needs the right to start";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Services are listed in case-insensitive name order; a key under Services that is not a service
// must not appear, and the resume handle lets a list that does not fit one buffer continue in the
// next call.
TEST_F(ServiceConfig, EnumerationListsServicesInNameOrderAcrossCalls) {
  for (const char16_t* name : {u"Charlie", u"alpha", u"Bravo"}) ASSERT_NE(Create(name), nullptr);
  ptxtest::SetServiceState(u"Bravo", SERVICE_RUNNING);
  ptxtest::UniqueKey other;  // a key below Services that is no service
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, other.put(), nullptr),
            ERROR_SUCCESS);
  const auto manager = Manager(SC_MANAGER_ENUMERATE_SERVICE);

  // Enumerates Win32 services in the given state into a buffer of the given size and returns the
  // error together with the names of the entries returned.
  const auto list = [&](DWORD state, DWORD bufferSize, DWORD* resume, DWORD* needed) {
    Bytes buffer(bufferSize);
    DWORD returned = 0;
    const DWORD error = ErrorOf(EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, state,
                                                      buffer.data(), bufferSize, needed, &returned, resume, nullptr));
    std::vector<std::u16string> names;
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) names.emplace_back(entries[i].lpServiceName);
    return std::pair{error, names};
  };
  DWORD resume = 0, needed = 0;
  // A zero-size buffer returns nothing and reports in needed the size that holds every entry.
  EXPECT_EQ(list(SERVICE_STATE_ALL, 0, &resume, &needed).first, static_cast<DWORD>(ERROR_MORE_DATA));
  const DWORD all = needed;
  // One byte short of the full size leaves room for the first two entries only; resume then
  // records where the next call goes on.
  const auto first = list(SERVICE_STATE_ALL, all - 1, &resume, &needed);
  EXPECT_EQ(first, (std::pair{DWORD{ERROR_MORE_DATA}, std::vector<std::u16string>{u"alpha", u"Bravo"}}));
  // The second call uses the size reported for the remaining entries, finishes the list, and sets
  // resume back to 0.
  const auto rest = list(SERVICE_STATE_ALL, needed, &resume, &needed);
  EXPECT_EQ(rest, (std::pair{DWORD{0}, std::vector<std::u16string>{u"Charlie"}}));
  EXPECT_EQ(resume, 0u);
  // Only Bravo was marked running, so the active and inactive filters split the three services
  // between them.
  EXPECT_EQ(list(SERVICE_ACTIVE, all, nullptr, &needed).second, std::vector<std::u16string>{u"Bravo"});
  EXPECT_EQ(list(SERVICE_INACTIVE, all, nullptr, &needed).second,
            (std::vector<std::u16string>{u"alpha", u"Charlie"}));
}

// Only the local manager can be opened: no machine name or this computer's own UNC name works, any
// other machine is unreachable, and only the active database exists.
TEST_F(ServiceConfig, TheManagerIsOnlyThisMachines) {
  struct Case {
    const char16_t* machine;
    const char16_t* database;
    DWORD error;
  };
  WCHAR computer[MAX_PATH];
  DWORD size = MAX_PATH;
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  const std::u16string unc = u"\\\\" + std::u16string(computer, size);
  const Case cases[] = {
      {nullptr, nullptr, 0},
      {unc.c_str(), SERVICES_ACTIVE_DATABASEW, 0},
      {u"\\\\elsewhere", nullptr, RPC_S_SERVER_UNAVAILABLE},
      {nullptr, SERVICES_FAILED_DATABASEW, ERROR_DATABASE_DOES_NOT_EXIST},
  };
  for (const auto& c : cases) {
    const ScopedSc manager(OpenSCManagerW(c.machine, c.database, SC_MANAGER_CONNECT));
    // The expected error is 0 for the cases that must connect.
    EXPECT_EQ(ErrorOf(manager != nullptr), c.error);
  }
}

}  // namespace
