// The event logs' page encryption as an SQLite file system ("ptx-codec") over the default
// one, registered by name (never as the default). Only main database files are
// enciphered, page by page (page_codec.h); rollback journals, statement journals and
// temporary files pass plain through the default file system, so a journal holds plain
// page images and playing it back writes them enciphered. Reads of any offset and length
// decipher the pages they touch (a read past the end stays zero-filled); a write that is
// not a whole number of aligned pages is an I/O error. Write-ahead logs are refused (they
// would hold plain pages) and the files offer no memory mapping.
#pragma once

#include "engine/eventlog/page_codec.h"

#include <memory>

inline constexpr char kCodecVfsName[] = "ptx-codec";

// Registers the file system once per process; its name.
const char* RegisterCodecVfs();

// The codec a main database file opened on this thread takes while the scope lives (the
// database's pages are read as soon as it opens). A main database opened without one
// cannot be opened.
class CCodecKeyScope {
 public:
  explicit CCodecKeyScope(std::shared_ptr<CPageCodec> codec);
  ~CCodecKeyScope();
  CCodecKeyScope(const CCodecKeyScope&) = delete;
  CCodecKeyScope& operator=(const CCodecKeyScope&) = delete;

 private:
  std::shared_ptr<CPageCodec> m_previous;
};
