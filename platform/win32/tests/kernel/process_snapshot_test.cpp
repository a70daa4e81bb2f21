/*
 * Takes process snapshots through the Toolhelp calls and checks that they list the calling process
 * and every simulated process under its executable's file name. A snapshot is frozen when it is
 * taken, so processes removed afterwards still appear when it is walked, and Process32FirstW
 * starts the walk again. Snapshots of other kinds, entries whose dwSize is too short, and handles
 * that are not snapshots are all refused with their own errors.
 */
#include <tlhelp32.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Ids of the simulated processes, which the first test sets and then removes.
constexpr DWORD kSnapshotOtherA = 0x7FFF0020;
constexpr DWORD kSnapshotOtherB = 0x7FFF0021;

// Every entry of a snapshot taken now, by process id.
std::map<DWORD, std::u16string> SnapshotNow() {
  std::map<DWORD, std::u16string> entries;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  // Entries with a size smaller than the structure are refused, as the second test checks.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    entries[entry.th32ProcessID] = entry.szExeFile;
  // The walk stops when Process32NextW fails, and that failure leaves ERROR_NO_MORE_FILES.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(CloseHandle(snapshot));
  return entries;
}

TEST(ProcessSnapshots, ListTheCallingAndTheSimulatedProcessesByExecutableName) {
  ASSERT_TRUE(plat::SetSimulatedProcess(kSnapshotOtherA, u"C:\\Program Files\\Halvex\\Tool\\HVXHIDIN.EXE"));
  ASSERT_TRUE(plat::SetSimulatedProcess(kSnapshotOtherB, u"notepad.exe"));
  auto entries = SnapshotNow();
  // A simulated process given a full path is listed by the part after its last backslash.
  EXPECT_EQ(entries[kSnapshotOtherA], u"HVXHIDIN.EXE");
  EXPECT_EQ(entries[kSnapshotOtherB], u"notepad.exe");
  ASSERT_EQ(entries.count(GetCurrentProcessId()), 1u);
  EXPECT_EQ(entries[GetCurrentProcessId()].find(u'\\'), std::u16string::npos) << "the file part only";

  // A snapshot keeps what was there when it was taken; a later one does not.
  const HANDLE before = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  plat::RemoveSimulatedProcess(kSnapshotOtherA);
  plat::RemoveSimulatedProcess(kSnapshotOtherB);
  EXPECT_EQ(SnapshotNow().count(kSnapshotOtherA), 0u);
  int seen = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(before, &entry); more; more = Process32NextW(before, &entry)) ++seen;
  // Three entries: the calling process and the two simulated ones, which were removed only after
  // this snapshot was taken.
  EXPECT_EQ(seen, 3);
  EXPECT_TRUE(Process32FirstW(before, &entry)) << "First starts again";
  CloseHandle(before);
}

TEST(ProcessSnapshots, RefuseOtherKindsShortEntriesAndForeignHandles) {
  // Anything other than a process snapshot is refused with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(CreateToolhelp32Snapshot(0x8, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  // A size of 8 is shorter than PROCESSENTRY32W, so the call fails with ERROR_BAD_LENGTH.
  entry.dwSize = 8;
  EXPECT_FALSE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  CloseHandle(snapshot);
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  entry.dwSize = sizeof(entry);
  // An event handle is not a snapshot, so the call fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(Process32FirstW(event, &entry));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

}  // namespace
