/*
 * Supports message bus tests. It installs the bus library and broker with their registry value,
 * forces in-process mode through an environment variable, and loads the library's function table.
 * BusRecorder stores every delivered message that matches a pattern and lets tests wait for them.
 * BusReplier answers each message on a name with a reply published under that name plus ".Reply".
 * Both subscribers end their subscription by closing their handle, and their callbacks reach them
 * through the context pointer, so each object must outlive its subscription.
 */
#include <ptxtest/message_bus.h>
#include <ptxtest/patience.h>

#include <win32/registry/registry.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace ptxtest {
namespace {

std::uint64_t Field(const std::array<std::uint8_t, msgbus::kHeaderSize>& header, std::size_t offset) {
  // Reads four bytes as little-endian: 01 02 00 00 gives 0x201.
  return header[offset] | (header[offset + 1] << 8) | (header[offset + 2] << 16) |
         (static_cast<std::uint64_t>(header[offset + 3]) << 24);
}

}  // namespace

std::u16string InstallMessageBus(const std::filesystem::path& builtLibrary, const std::filesystem::path& builtBroker) {
  const std::u16string library = InstallLibrary(builtLibrary, kMessageBusFolder, u"MessageBus.dll");
  InstallLibrary(builtBroker, kMessageBusFolder, u"MessageBusBroker.exe");
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\HALVEX\\TESSEL", 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string folder = kMessageBusFolder;
  // The size is in bytes and includes the terminating null, so a 10-character folder gives 22.
  EXPECT_EQ(RegSetValueExW(key, u"Install Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                           static_cast<DWORD>((folder.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  return library;
}

InProcessBus::InProcessBus() {
  // The earlier value is kept so the destructor can restore it, or unset the variable if there was
  // none.
  if (const char* mode = std::getenv("PTX_MESSAGEBUS")) previous_ = mode;
  ::setenv("PTX_MESSAGEBUS", "in-process", 1);
}

InProcessBus::~InProcessBus() {
  if (previous_)
    ::setenv("PTX_MESSAGEBUS", previous_->c_str(), 1);
  else
    ::unsetenv("PTX_MESSAGEBUS");
}

BusLibrary::BusLibrary(const std::u16string& path) : library_(LoadLibraryW(path.c_str())) {
  EXPECT_NE(library_, nullptr) << "error " << GetLastError();
  if (!library_) return;
  const auto create = reinterpret_cast<msgbus::CreateObjectFn>(GetProcAddress(library_.get(), "CreateObject"));
  EXPECT_NE(create, nullptr);
  // The function table comes from CreateObject called with the object id; table_ stays null if
  // either lookup fails.
  if (create != nullptr) table_ = static_cast<const msgbus::FunctionTable*>(create(msgbus::kObjectId));
  EXPECT_NE(table_, nullptr);
}

DWORD BusRecord::Flags() const { return static_cast<DWORD>(Field(header, msgbus::kFlagsOffset)); }
DWORD BusRecord::Session() const { return static_cast<DWORD>(Field(header, msgbus::kSessionOffset)); }

BusRecorder::BusRecorder(const msgbus::FunctionTable& table, const std::u16string& pattern) : table_(table) {
  EXPECT_EQ(table_.open(&handle_), msgbus::kSuccess);
  subscription_ = table_.subscribeFilter(handle_, this, &BusRecorder::Deliver, pattern.c_str());
  EXPECT_NE(subscription_, 0u) << "the recorder's subscription";
}

BusRecorder::~BusRecorder() { table_.close(handle_); }

DWORD BusRecorder::Deliver(void* context, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload) {
  auto* self = static_cast<BusRecorder*>(context);
  BusRecord record{{}, name, source, payload};
  // Copies exactly kHeaderSize bytes from the header the bus passes in.
  std::memcpy(record.header.data(), header, record.header.size());
  std::lock_guard guard(self->lock_);
  self->records_.push_back(std::move(record));
  self->arrived_.notify_all();
  return msgbus::kSuccess;
}

std::vector<BusRecord> BusRecorder::Records() const {
  std::lock_guard guard(lock_);
  return records_;
}

std::optional<BusRecord> BusRecorder::Await(const std::u16string& name) const {
  std::unique_lock lock(lock_);
  std::optional<BusRecord> found;
  arrived_.wait_for(lock, kPatience, [&] {
    for (const BusRecord& record : records_)
      if (record.name == name) found = record;
    return found.has_value();
  });
  return found;
}

bool BusRecorder::AwaitCount(std::size_t count) const {
  std::unique_lock lock(lock_);
  return arrived_.wait_for(lock, kPatience, [&] { return records_.size() >= count; });
}

BusReplier::BusReplier(const msgbus::FunctionTable& table, const std::u16string& name, Answer answer)
    : table_(table), replyName_(name + u".Reply"), answer_(std::move(answer)) {
  EXPECT_EQ(table_.open(&handle_), msgbus::kSuccess);
  subscription_ = table_.subscribe(handle_, this, &BusReplier::Deliver, name.c_str());
  EXPECT_NE(subscription_, 0u) << "the replier's subscription";
}

BusReplier::~BusReplier() { table_.close(handle_); }

DWORD BusReplier::Deliver(void* context, const void* header, LPCWSTR, LPCWSTR, LPCWSTR payload) {
  auto* self = static_cast<BusReplier*>(context);
  std::array<std::uint8_t, msgbus::kHeaderSize> reply{};
  // The reply header is derived from the incoming one, and the callback returns whatever publish
  // returns.
  msgbus::MakeReplyHeader(header, reply.data());
  const std::u16string answer = self->answer_(payload);
  ++self->answered_;
  return self->table_.publish(self->handle_, reply.data(), self->replyName_.c_str(), u"BusReplier", answer.c_str());
}

}  // namespace ptxtest
