/*
 * Implements the shared test helpers. Inbox::Deliver and Answers::Reply are the static trampolines
 * handed to the bus: each casts its context back to the record object, runs the test's optional
 * `during` hook, then appends an item. BusTest sets up an in-process bus when asked and loads the
 * installed library. It hands out inboxes and answers from deques, and keeps each handle opened
 * through Open so that its destructor can close it.
 */
#include "bus_test_support.h"

#include <ptxtest/raw_bus_peer.h>

#include <ptxtest/install_library.h>
#include <ptxtest/patience.h>
#include <win32/system/system_log.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace bustest {

// Reads `size` bytes at `offset` as a little-endian number, walking from the last byte down and
// shifting earlier results left; e.g. bytes {0x02, 0x00} with size 2 give 2.
std::uint64_t Field(const Header& header, std::size_t offset, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | header[offset + i];
  return value;
}

DWORD Inbox::Deliver(void* context, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload) {
  auto* self = static_cast<Inbox*>(context);
  Delivered item{{}, name, source, payload, std::this_thread::get_id()};
  // Copies a whole fixed-size header, so `header` must point to at least kHeaderSize bytes.
  std::memcpy(item.header.data(), header, item.header.size());
  // The hook runs before Add, so a test awaiting the record sees this item only after the hook has
  // returned; a blocking hook holds the record back.
  if (self->during) self->during(item);
  self->Add(std::move(item));
  return msgbus::kSuccess;
}

DWORD Answers::Reply(void* context, ULONGLONG index, const void* header, LPCWSTR, LPCWSTR, LPCWSTR payload,
                     DWORD status) {
  auto* self = static_cast<Answers*>(context);
  if (self->during) self->during();
  // Only whether a header came is kept; a timed-out request is recorded with header false.
  self->Add({index, status, header != nullptr, payload});
  return msgbus::kSuccess;
}

std::string SystemLog() {
  std::ifstream in(plat::SystemLogPath(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Header NewHeader() { return ptxtest::RawBusPeer::NewHeader(); }

BusTest::BusTest(Mode mode) {
  if (mode == Mode::kInProcess) inProcess_.emplace();
  library_.emplace(ptxtest::InstallBuiltMessageBus());
}

// emplace_back on a deque leaves earlier elements where they are, so the references that tests
// hold stay valid.
Inbox& BusTest::NewInbox() { return inboxes_.emplace_back(); }

Answers& BusTest::NewAnswers() { return answers_.emplace_back(); }

BusTest::~BusTest() {
  // Handles a test closed and erased from handles_ itself are not closed again here.
  if (library_->table() != nullptr)
    for (const msgbus::BusHandle handle : handles_) table().close(handle);
}

msgbus::BusHandle BusTest::Open() {
  msgbus::BusHandle handle = nullptr;
  EXPECT_EQ(table().open(&handle), msgbus::kSuccess);
  // A failed open records nothing, so the destructor never closes a null handle.
  if (handle != nullptr) handles_.push_back(handle);
  return handle;
}

void BusTest::ListEchoParticipant() {
  const std::u16string library =
      ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_ECHO_PARTICIPANT), ptxtest::kMessageBusFolder);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, msgbus::kParticipantsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The size in bytes counts the terminating char16_t: (size + 1) * 2.
  RegSetValueExW(key, u"Echo", 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                 static_cast<DWORD>((library.size() + 1) * 2));
  RegCloseKey(key);
}

}  // namespace bustest
