/*
 * Checks the process table through OpenProcess, QueryFullProcessImageNameW, OpenProcessToken and
 * GetModuleFileNameExW. Only the calling process and processes registered with
 * plat::SetSimulatedProcess can be opened. An opened handle keeps the image it was opened with,
 * even after the simulation is changed or removed. SimulatedProcess registers a simulation for one
 * scope. ImageOf and ProgramPath give the expected strings that each query's answer is compared
 * with, including the size and truncation rules of the buffers.
 */
#include <psapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kOtherProcess = 0x7FFF0010;

// A simulated process for the scope of a test.
class SimulatedProcess {
 public:
  SimulatedProcess(DWORD id, std::u16string_view image) : id_(id) { EXPECT_TRUE(plat::SetSimulatedProcess(id, image)); }
  ~SimulatedProcess() { plat::RemoveSimulatedProcess(id_); }
  SimulatedProcess(const SimulatedProcess&) = delete;
  SimulatedProcess& operator=(const SimulatedProcess&) = delete;

 private:
  DWORD id_;
};

// The image path of an open process; nothing (and the error) when the query fails.
std::optional<std::u16string> ImageOf(HANDLE process, DWORD capacity = MAX_PATH, DWORD* error = nullptr) {
  std::u16string buffer(capacity, u'\0');
  DWORD size = capacity;
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
    if (error != nullptr) *error = GetLastError();
    return std::nullopt;
  }
  buffer.resize(size);
  return buffer;
}

std::u16string ProgramPath() {
  WCHAR path[MAX_PATH] = {};
  // The returned length excludes the terminator, so the string is built from exactly the
  // characters that were written.
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::u16string(path, length);
}

TEST(ProcessTable, OpensTheCallingAndTheSimulatedProcessesOnly) {
  SimulatedProcess other(kOtherProcess, u"C:\\Windows\\System32\\svchost.exe");
  struct Case {
    DWORD id;
    std::optional<std::u16string> image;  // nothing: cannot be opened
  } const cases[] = {
      {GetCurrentProcessId(), ProgramPath()},
      {kOtherProcess, u"C:\\Windows\\System32\\svchost.exe"},
      {kOtherProcess + 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, c.id);
    if (!c.image) {
      EXPECT_EQ(process, nullptr);
      // kOtherProcess + 1 was never registered, so opening it fails with ERROR_INVALID_PARAMETER
      // rather than returning a handle.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      continue;
    }
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(ImageOf(process), c.image);
    // Handles to running processes, the simulated one included, are not signalled.
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a process that runs";
    EXPECT_TRUE(CloseHandle(process));
  }
  // The current-process pseudo handle answers with the same image as GetModuleFileNameW.
  EXPECT_EQ(ImageOf(GetCurrentProcess()), ProgramPath());
  // The calling process cannot be registered as a simulation.
  EXPECT_FALSE(plat::SetSimulatedProcess(GetCurrentProcessId(), u"C:\\x.exe")) << "the caller is no simulation";
}

TEST(ProcessTable, AHandleKeepsTheImageItWasOpenedWith) {
  // Kept in an optional so that reset() can remove the simulation in the middle of the test.
  auto other = std::make_optional<SimulatedProcess>(kOtherProcess, u"C:\\a.exe");
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, kOtherProcess);
  ASSERT_NE(process, nullptr);
  // Re-registering the id replaces its image for later opens, but not for the handle that is
  // already open.
  EXPECT_TRUE(plat::SetSimulatedProcess(kOtherProcess, u"C:\\b.exe"));
  EXPECT_EQ(ImageOf(process), u"C:\\a.exe");
  other.reset();
  EXPECT_EQ(ImageOf(process), u"C:\\a.exe");
  // Once the simulation is removed, its id can no longer be opened, even though the old handle
  // still works.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, kOtherProcess), nullptr) << "removed";
  HANDLE token = nullptr;
  // A simulated process gives no token, even though the handle is valid.
  EXPECT_FALSE(OpenProcessToken(process, TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseHandle(process));
}

TEST(ProcessTable, QueryKeepsTheSizeProtocol) {
  SimulatedProcess other(kOtherProcess, u"C:\\abc.exe");  // 10 characters
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, kOtherProcess);
  ASSERT_NE(process, nullptr);
  DWORD error = 0;
  // The length is 10, so the capacity must be at least 11. A capacity of 10 fails with
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(ImageOf(process, 10, &error), std::nullopt) << "no room for the terminator";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(ImageOf(process, 11), u"C:\\abc.exe");

  WCHAR buffer[MAX_PATH];
  DWORD size = MAX_PATH;
  // Only flag 0 is accepted; asking for the native name form is refused.
  EXPECT_FALSE(QueryFullProcessImageNameW(process, PROCESS_NAME_NATIVE, buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(QueryFullProcessImageNameW(event, 0, buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(CloseHandle(process));
}

// The snapshot lists the calling process before the simulated one, and each of them opens with
// query and read access.
TEST(ProcessTable, ModuleFileNamesOfSnapshotProcessesAreTheirImages) {
  SimulatedProcess other(kOtherProcess, u"C:\\Tools\\tool.exe");
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<std::u16string> images;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
    ASSERT_NE(process, nullptr);
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameExW(process, nullptr, path, MAX_PATH);
    // The returned length equals the string's length, so it counts no terminator.
    EXPECT_EQ(length, std::u16string(path).size());
    images.emplace_back(path, length);
    EXPECT_TRUE(CloseHandle(process));
  }
  EXPECT_TRUE(CloseHandle(snapshot));
  EXPECT_EQ(images, (std::vector<std::u16string>{ProgramPath(), u"C:\\Tools\\tool.exe"}));
}

TEST(ProcessTable, ModuleFileNamesAreCutToTheBuffer) {
  SimulatedProcess other(kOtherProcess, u"C:\\abc.exe");
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, kOtherProcess);
  ASSERT_NE(process, nullptr);
  WCHAR buffer[MAX_PATH];
  // A 5-character buffer holds 4 characters plus the terminator, so "C:\abc.exe" comes back as
  // "C:\a" with a return of 4.
  EXPECT_EQ(GetModuleFileNameExW(process, nullptr, buffer, 5), 4u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\a");
  // Naming the program's own module handle gives the same path as passing nullptr for the module.
  EXPECT_EQ(GetModuleFileNameExW(GetCurrentProcess(), GetModuleHandleW(nullptr), buffer, MAX_PATH),
            ProgramPath().size());
  // A zero-size buffer is refused with ERROR_INVALID_PARAMETER, and the call returns 0.
  EXPECT_EQ(GetModuleFileNameExW(process, nullptr, buffer, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(GetModuleFileNameExW(event, nullptr, buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(CloseHandle(process));
}

}  // namespace
