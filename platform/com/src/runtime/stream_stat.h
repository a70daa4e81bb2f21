// What IStream::Stat reports for the platform's streams: a nameless stream of a size.
#pragma once

#include <com/stream.h>

namespace plat::com {

inline HRESULT DescribeStream(STATSTG* stat, ULONGLONG size, DWORD mode) {
  if (stat == nullptr) return STG_E_INVALIDPOINTER;
  *stat = STATSTG{};
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = size;
  stat->grfMode = mode;
  return S_OK;
}

}  // namespace plat::com
