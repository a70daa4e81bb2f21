/*
 * Checks the handle table: inserting an object yields a usable handle, closing it destroys the
 * object and forgets it, a second close fails, and the pseudo handles close harmlessly.
 */
#include <windows.h>
#include <win32/kernel/handle.h>

#include <gtest/gtest.h>

namespace {

// Sets the flag it is given when destroyed, so a test can see the moment the table lets go of it.
struct HandleProbe final : plat::KernelObject {
  explicit HandleProbe(bool* destroyed) : destroyed_(destroyed) {}
  ~HandleProbe() override { *destroyed_ = true; }
  plat::ObjectKind Kind() const override { return plat::ObjectKind::Other; }
  bool* destroyed_;
};

TEST(HandleTable, CloseReleasesTheObjectAndForgetsTheHandle) {
  bool destroyed = false;
  HANDLE h = plat::InsertHandle(std::make_shared<HandleProbe>(&destroyed));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Handles come out as multiples of 4.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % 4, 0u);
  EXPECT_NE(plat::LookupHandleAs<HandleProbe>(h), nullptr);

  EXPECT_TRUE(CloseHandle(h));
  // The flag is set as soon as the handle closes, so the table held the object's last owner.
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(plat::LookupHandle(h), nullptr);

  // Clears the error so ERROR_INVALID_HANDLE can only come from the second close.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HandleTable, PseudoHandlesCloseAsNoOps) {
  // These are the well-known pseudo handles for the current process (-1) and the current thread
  // (-2).
  EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1))));
  EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2))));
}

}  // namespace
