// Interim byte form of values until the shared one lands (removed then).
#include <com/remoting/interface_table.h>

#include <cstring>

namespace plat::com::remoting {
namespace {

// Writes the least significant byte first.
template <typename T>
void PutLittle(std::vector<std::uint8_t>& bytes, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

void WireWriter::U8(std::uint8_t value) { bytes_.push_back(value); }
void WireWriter::U16(std::uint16_t value) { PutLittle(bytes_, value); }
void WireWriter::U32(std::uint32_t value) { PutLittle(bytes_, value); }
void WireWriter::U64(std::uint64_t value) { PutLittle(bytes_, value); }
void WireWriter::Guid(const GUID& value) {
  U32(value.Data1);
  U16(value.Data2);
  U16(value.Data3);
  Raw(std::span<const std::uint8_t>(value.Data4, 8));
}
void WireWriter::Bytes(std::span<const std::uint8_t> bytes) {
  U32(static_cast<std::uint32_t>(bytes.size()));
  Raw(bytes);
}
void WireWriter::Text(std::u16string_view text) {
  U32(static_cast<std::uint32_t>(text.size()));
  for (const char16_t unit : text) U16(static_cast<std::uint16_t>(unit));
}
void WireWriter::Raw(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

// All bounds checking is done here. The numeric readers go through this function, so a failure
// anywhere sets ok_ and every later read fails.
bool WireReader::Raw(std::span<const std::uint8_t>& bytes, std::size_t size) {
  if (!ok_ || bytes_.size() - offset_ < size) {
    ok_ = false;
    return false;
  }
  bytes = bytes_.subspan(offset_, size);
  offset_ += size;
  return true;
}

namespace {
// On failure `value` is left untouched, so callers start from zero-initialised locals.
template <typename T>
bool GetLittle(WireReader& in, T& value) {
  std::span<const std::uint8_t> bytes;
  if (!in.Raw(bytes, sizeof(T))) return false;
  T result = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) result |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  value = result;
  return true;
}
}  // namespace

bool WireReader::U8(std::uint8_t& value) { return GetLittle(*this, value); }
bool WireReader::U16(std::uint16_t& value) { return GetLittle(*this, value); }
bool WireReader::U32(std::uint32_t& value) { return GetLittle(*this, value); }
bool WireReader::U64(std::uint64_t& value) { return GetLittle(*this, value); }
// The fields are assembled in locals and stored only once all 16 bytes were read, so a short
// message leaves the GUID unchanged.
bool WireReader::Guid(GUID& value) {
  std::uint32_t d1 = 0;
  std::uint16_t d2 = 0, d3 = 0;
  std::span<const std::uint8_t> d4;
  if (!U32(d1) || !U16(d2) || !U16(d3) || !Raw(d4, 8)) return false;
  value.Data1 = d1;
  value.Data2 = d2;
  value.Data3 = d3;
  std::memcpy(value.Data4, d4.data(), 8);
  return true;
}
// Only the caller's limit is applied here; Raw then checks that the bytes remain.
bool WireReader::Bytes(std::span<const std::uint8_t>& bytes, std::size_t maxBytes) {
  std::uint32_t size = 0;
  if (!U32(size)) return false;
  if (size > maxBytes) {
    ok_ = false;
    return false;
  }
  return Raw(bytes, size);
}
bool WireReader::Text(std::u16string& text, std::size_t maxUnits) {
  std::uint32_t count = 0;
  if (!U32(count)) return false;
  // Requiring count ≤ Left() / 2 ensures each unit has its two bytes before the resize, so a huge
  // claimed count cannot drive the allocation.
  if (count > maxUnits || count > Left() / 2) {
    ok_ = false;
    return false;
  }
  text.resize(count);
  for (auto& unit : text) {
    std::uint16_t value = 0;
    U16(value);
    unit = static_cast<char16_t>(value);
  }
  return ok_;
}
// Example: a count of 10 with 4-byte items needs at least 40 bytes left. When minItemBytes is 0,
// only the U32 read is done.
bool WireReader::Count(std::uint32_t& count, std::size_t minItemBytes) {
  if (!U32(count)) return false;
  if (minItemBytes != 0 && count > Left() / minItemBytes) {
    ok_ = false;
    return false;
  }
  return true;
}

}  // namespace plat::com::remoting

namespace plat::com::remoting {
// An empty list: no interface tables are built in here.
std::span<const InterfaceTable* const> BuiltInInterfaceTables() { return {}; }
}  // namespace plat::com::remoting
