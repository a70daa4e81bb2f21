/*
 * Tests change notifications on registry keys of the test machine. The fixture creates
 * SOFTWARE\...\HIP\child, opens HIP as the watched key, and makes a manual-reset event that starts
 * unsignalled. Each parameterized case arms an asynchronous watch with a filter and a scope,
 * checks that arming alone signals nothing, applies one change through a function pointer, and
 * polls the event with a zero timeout. The remaining tests cover the one-shot rule, signalling
 * when the watched key is closed, a blocking synchronous watch, and refused arguments.
 */
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using ptxtest::UniqueHandle;
using ptxtest::UniqueKey;

// Stores DWORD 1 under the name "v"; 4 is the size of a DWORD. A failed ASSERT here returns only
// from this helper, so the calling test keeps running.
void SetValue(HKEY key) {
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
}

// Only the creation matters: the handle closes as soon as the helper returns, which is enough to
// change a key's subkey names.
void MakeKey(HKEY parent, LPCWSTR name) {
  UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_READ, nullptr, key.put(), nullptr), ERROR_SUCCESS);
}

class RegistryNotify : public ptxtest::MachineTest {
 protected:
  // Creating the child first also creates HIP, which is why the open of HIP that follows can
  // succeed.
  RegistryNotify() {
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\HIP\\child", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, child_.put(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\HIP", 0, KEY_ALL_ACCESS, watched_.put()),
              ERROR_SUCCESS);
  }
  // watched_ is HIP, where every watch is placed; child_ is its direct subkey, used to tell
  // subtree watches from key-only ones.
  UniqueKey watched_, child_;
  // Manual reset (TRUE) keeps the event signalled until ResetEvent, so a zero-timeout wait can
  // observe a notification that already happened.
  UniqueHandle event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

struct NotifyCase {
  const char* name;
  DWORD filter;
  bool subtree;
  void (*change)(HKEY watched, HKEY child);
  // Whether the event must be signalled once change has run.
  bool fires;
};

class RegistryNotifyCases : public RegistryNotify, public testing::WithParamInterface<NotifyCase> {};

TEST_P(RegistryNotifyCases, AWatchFiresForTheChangesItsFilterAndScopeName) {
  const auto& c = GetParam();
  // The final TRUE makes the watch asynchronous: the call returns at once and the event is
  // signalled later.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched_.get(), c.subtree, c.filter, event_.get(), TRUE), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(event_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  c.change(watched_.get(), child_.get());
  // With a zero timeout, the notification must already have been delivered by the time change
  // returns.
  EXPECT_EQ(WaitForSingleObject(event_.get(), 0), c.fires ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT));
}

void ValueOnKey(HKEY watched, HKEY) { SetValue(watched); }
void ValueInChild(HKEY, HKEY child) { SetValue(child); }
void NewSubKey(HKEY watched, HKEY) { MakeKey(watched, u"new"); }
void NewGrandchild(HKEY, HKEY child) { MakeKey(child, u"new"); }
// Removes child_'s key, so that handle refers to a deleted key for the rest of this case.
void DeleteSubKey(HKEY watched, HKEY) { RegDeleteKeyW(watched, u"child"); }
// Replaces the key's DACL; what matters is that the key's security changes, not what it grants.
void NewSecurity(HKEY watched, HKEY) {
  SECURITY_DESCRIPTOR descriptor{};
  descriptor.Revision = SECURITY_DESCRIPTOR_REVISION;
  descriptor.Control = SE_DACL_PRESENT;  // a null DACL
  RegSetKeySecurity(watched, DACL_SECURITY_INFORMATION, &descriptor);
}

// Each instance is named after its case name, so the names must stay unique and contain only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Registry, RegistryNotifyCases,
    testing::Values(NotifyCase{"ValueOnTheKey", REG_NOTIFY_CHANGE_LAST_SET, false, ValueOnKey, true},
                    NotifyCase{"ValueInAChildWithoutSubtree", REG_NOTIFY_CHANGE_LAST_SET, false, ValueInChild, false},
                    NotifyCase{"ValueInAChildWithSubtree", REG_NOTIFY_CHANGE_LAST_SET, true, ValueInChild, true},
                    NotifyCase{"ValueWhenWatchingNames", REG_NOTIFY_CHANGE_NAME, true, ValueOnKey, false},
                    NotifyCase{"NewSubKey", REG_NOTIFY_CHANGE_NAME, false, NewSubKey, true},
                    NotifyCase{"NewGrandchildWithoutSubtree", REG_NOTIFY_CHANGE_NAME, false, NewGrandchild, false},
                    NotifyCase{"NewGrandchildWithSubtree", REG_NOTIFY_CHANGE_NAME, true, NewGrandchild, true},
                    NotifyCase{"DeletedSubKey", REG_NOTIFY_CHANGE_NAME, false, DeleteSubKey, true},
                    NotifyCase{"Security", REG_NOTIFY_CHANGE_SECURITY, false, NewSecurity, true},
                    NotifyCase{"SecurityWhenWatchingValues", REG_NOTIFY_CHANGE_LAST_SET, false, NewSecurity, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryNotify, AWatchFiresOnceAndWhenItsKeyIsClosed) {
  ASSERT_EQ(RegNotifyChangeKeyValue(watched_.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_.get(), TRUE),
            ERROR_SUCCESS);
  SetValue(watched_.get());
  EXPECT_EQ(WaitForSingleObject(event_.get(), 0), WAIT_OBJECT_0);
  // The event is manual-reset, so without clearing it the next check would still see the first
  // signal.
  ResetEvent(event_.get());
  SetValue(watched_.get());
  // The first change used up the watch, so this second change must not signal.
  EXPECT_EQ(WaitForSingleObject(event_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "one-shot";

  // Re-arms the watch so a watch is pending when the key is closed.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched_.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_.get(), TRUE),
            ERROR_SUCCESS);
  watched_.reset();
  EXPECT_EQ(WaitForSingleObject(event_.get(), 0), WAIT_OBJECT_0) << "closing the key signals its watch";
}

TEST_F(RegistryNotify, ASynchronousWatchReturnsAfterTheChange) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The watch may not be armed yet: keep changing until the watcher has returned.
    while (!done) {
      // Writes below the child, which only a subtree watch on watched_ reports.
      SetValue(child_.get());
      std::this_thread::yield();
    }
  });
  // A null event with FALSE blocks until a change anywhere below watched_; if no change were seen,
  // the test would hang rather than fail.
  EXPECT_EQ(RegNotifyChangeKeyValue(watched_.get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE), ERROR_SUCCESS);
  // Atomic, so the writer thread sees the flag and stops looping.
  done = true;
  writer.join();
}

TEST_F(RegistryNotify, BadRequestsAreRefused) {
  // A filter with no flags set is refused.
  EXPECT_EQ(RegNotifyChangeKeyValue(watched_.get(), FALSE, 0, event_.get(), TRUE), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(watched_.get(), FALSE, 0x40, event_.get(), TRUE), ERROR_INVALID_PARAMETER);
  // An asynchronous watch without an event is refused.
  EXPECT_EQ(RegNotifyChangeKeyValue(watched_.get(), FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE),
            ERROR_INVALID_PARAMETER);
  UniqueKey readOnly;
  // KEY_QUERY_VALUE alone does not include KEY_NOTIFY, so arming a watch on this handle must be
  // denied.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\HIP", 0, KEY_QUERY_VALUE, readOnly.put()),
            ERROR_SUCCESS);
  EXPECT_EQ(RegNotifyChangeKeyValue(readOnly.get(), FALSE, REG_NOTIFY_CHANGE_NAME, event_.get(), TRUE),
            ERROR_ACCESS_DENIED);
}

}  // namespace
