/*
 * Converts between the event headers a session receives and the byte records of its trace file,
 * and writes and checks the file's fixed header. EncodeTraceEvent gathers the event's data either
 * from the MOF_FIELD array that follows the header or from the bytes that follow it inline. It
 * then writes the header fields, the writer's thread, process and time, the GUID and each field as
 * a length and its bytes. DecodeTraceRecord reads back in the same order, so the two must change
 * together, as must WriteGuid and ReadGuid.
 */
#include "system/event_trace_record.h"

#include <win32/base/bytes.h>

#include <cstring>
#include <span>

namespace plat::detail {
namespace {

void WriteGuid(ByteWriter& out, const GUID& guid) {
  out.U32(guid.Data1);
  out.U16(guid.Data2);
  out.U16(guid.Data3);
  out.Bytes(guid.Data4);
}

GUID ReadGuid(ByteReader& in) {
  GUID guid{};
  guid.Data1 = in.U32();
  guid.Data2 = in.U16();
  guid.Data3 = in.U16();
  // A short tail leaves Data4 as zero.
  const auto tail = in.Bytes(8);
  if (tail.size() == 8) std::memcpy(guid.Data4, tail.data(), 8);
  return guid;
}

std::span<const std::uint8_t> BytesAt(ULONG64 address, ULONG length) {
  // A zero length yields an empty span without touching the address, so an empty field may carry a
  // null DataPtr.
  if (length == 0) return {};
  return {reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address)), length};
}

}  // namespace

std::vector<std::uint8_t> TraceFileHeader(std::uint64_t startTicks) {
  ByteWriter out;
  // The header is the eight magic bytes, then version, header size and start ticks: 8 + 4 + 4 + 8
  // = 24 bytes, the kTraceFileHeaderSize that DecodeTraceFileHeader checks.
  for (const char c : kTraceFileMagic) out.U8(static_cast<std::uint8_t>(c));
  out.U32(kTraceFileVersion);
  out.U32(kTraceFileHeaderSize);
  out.U64(startTicks);
  return out.Take();
}

bool EncodeTraceEvent(const EVENT_TRACE_HEADER& header, DWORD threadId, DWORD processId, std::uint64_t ticks,
                      std::vector<std::uint8_t>& record) {
  if (header.Size < kEventTraceHeaderSize) return false;
  const std::size_t extra = header.Size - kEventTraceHeaderSize;
  std::vector<std::span<const std::uint8_t>> fields;
  if ((header.Flags & WNODE_FLAG_USE_MOF_PTR) != 0) {
    // With MOF pointers, the bytes past the fixed header must be a whole number of MOF_FIELD
    // entries. For example, 32 extra bytes hold two 16-byte entries, while 20 are refused, as is
    // any count above MAX_MOF_FIELDS.
    if (extra % sizeof(MOF_FIELD) != 0 || extra / sizeof(MOF_FIELD) > MAX_MOF_FIELDS) return false;
    const auto* mof = reinterpret_cast<const MOF_FIELD*>(&header + 1);
    for (std::size_t i = 0; i < extra / sizeof(MOF_FIELD); ++i) {
      // A non-empty field must point somewhere, because its data is read when the record is
      // written below.
      if (mof[i].Length != 0 && mof[i].DataPtr == 0) return false;
      fields.push_back(BytesAt(mof[i].DataPtr, mof[i].Length));
    }
  } else {
    // Without MOF pointers the event's data follows the header inline and becomes a single field,
    // possibly empty.
    fields.emplace_back(reinterpret_cast<const std::uint8_t*>(&header + 1), extra);
  }
  GUID guid = header.Guid;
  if ((header.Flags & WNODE_FLAG_USE_GUID_PTR) != 0) {
    if (header.GuidPtr == 0) return false;
    guid = *reinterpret_cast<const GUID*>(static_cast<std::uintptr_t>(header.GuidPtr));
  }

  ByteWriter out;
  // With no fields the record is 52 bytes (size 4, header size 2, four single bytes, version 2,
  // thread 4, process 4, ticks 8, GUID 16, flags 4, count 4), the kMinTraceRecordSize the reader
  // expects.
  out.U32(0);  // the record's size, patched below
  out.U16(header.Size);
  out.U8(header.HeaderType);
  out.U8(header.MarkerFlags);
  out.U8(header.Class.Type);
  out.U8(header.Class.Level);
  out.U16(header.Class.Version);
  out.U32(threadId);
  out.U32(processId);
  out.U64(ticks);
  WriteGuid(out, guid);
  out.U32(header.Flags);
  out.U32(static_cast<std::uint32_t>(fields.size()));
  for (const auto field : fields) {
    out.U32(static_cast<std::uint32_t>(field.size()));
    out.Bytes(field);
  }
  record = out.Take();
  const auto size = static_cast<std::uint32_t>(record.size());
  // Stores the final length little-endian in the first four bytes, the order SizeAt in the trace
  // file reader reads it back in.
  for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(size >> (8 * i));
  return true;
}

bool DecodeTraceFileHeader(std::span<const std::uint8_t> header, std::uint64_t& startTicks) {
  ByteReader in(header);
  const auto magic = in.Bytes(sizeof kTraceFileMagic);
  const bool magicOk = magic.size() == sizeof kTraceFileMagic &&
                       std::memcmp(magic.data(), kTraceFileMagic, sizeof kTraceFileMagic) == 0;
  const std::uint32_t version = in.U32();
  const std::uint32_t size = in.U32();
  startTicks = in.U64();
  // Every field is read before judging, so startTicks is set even when the result is false.
  return magicOk && version == kTraceFileVersion && size == kTraceFileHeaderSize && in.Ok();
}

bool DecodeTraceRecord(std::span<const std::uint8_t> bytes, TraceRecord& record) {
  ByteReader in(bytes);
  const std::uint32_t size = in.U32();
  record.headerSize = in.U16();
  record.headerType = in.U8();
  record.markerFlags = in.U8();
  record.type = in.U8();
  record.level = in.U8();
  record.version = in.U16();
  record.threadId = in.U32();
  record.processId = in.U32();
  record.ticks = in.U64();
  record.guid = ReadGuid(in);
  record.flags = in.U32();
  const std::uint32_t count = in.U32();
  record.fields.clear();
  // Each field takes at least its four length bytes: a count beyond that cannot be right.
  if (count > in.Remaining() / 4) return false;
  // The loop stops as soon as the reader reports a failure.
  for (std::uint32_t i = 0; i < count && in.Ok(); ++i) {
    const auto field = in.Bytes(in.U32());
    record.fields.emplace_back(field.begin(), field.end());
  }
  // Success also needs the declared size to equal the span's length, with no byte left unread.
  return in.Ok() && size == bytes.size() && in.Remaining() == 0;
}

}  // namespace plat::detail
