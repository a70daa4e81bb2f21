/*
 * A SQLite VFS that wraps the default one and enciphers the main database page by page.
 * RegisterCodecVfs installs it once under kCodecVfsName. Before an open, a CCodecKeyScope places
 * the page codec in a thread-local slot, and CodecOpen takes it into the file being opened;
 * without a valid codec it refuses the main database. Other files go straight to the default VFS,
 * and write-ahead logs are refused. The remaining file and VFS calls are forwarded to the
 * default's file, which sits in the same allocation right after the CodecFile.
 */
#include "engine/eventlog/codec_vfs.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Set by CCodecKeyScope and read by CodecOpen, so an open finds a codec only on the thread that
// holds the scope.
thread_local std::shared_ptr<CPageCodec> t_pendingCodec;

// Reads are widened to whole pages and writes must be whole pages, because the codec works only on
// full pages.
constexpr sqlite3_int64 kPage = kEventLogPageSize;

// An enciphered main database file: our part, then the default file system's file.
struct CodecFile {
  // Placed at offset zero, so the sqlite3_file pointer SQLite passes can be cast back to
  // CodecFile.
  sqlite3_file base;  // first: SQLite sees this
  std::shared_ptr<CPageCodec> codec;
  std::vector<BYTE> scratch;
  sqlite3_file* real = nullptr;
};

// The CodecFile size rounded up to a multiple of 16; for example, 72 bytes gives 80. The default
// file starts at this offset, and szOsFile adds the default's own size.
constexpr int RealOffset() { return static_cast<int>((sizeof(CodecFile) + 15) & ~std::size_t{15}); }

sqlite3_vfs* Default(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
CodecFile* Codec(sqlite3_file* file) { return reinterpret_cast<CodecFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Codec(file)->real; }

// Closes the default file, then runs the destructor that placement new paired with; SQLite frees
// the memory itself.
int CodecClose(sqlite3_file* file) {
  CodecFile* codec = Codec(file);
  const int rc = codec->real->pMethods != nullptr ? codec->real->pMethods->xClose(codec->real) : SQLITE_OK;
  codec->~CodecFile();
  return rc;
}

int CodecRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  CodecFile* codec = Codec(file);
  sqlite3_file* real = codec->real;
  // The range is widened to whole pages. For example, with 4096-byte pages, offset 100 and amount
  // 50 give first 0, end 4096 and span 4096, so the read is unaligned and goes through scratch.
  const sqlite3_int64 first = offset / kPage * kPage;
  const sqlite3_int64 end = (offset + amount + kPage - 1) / kPage * kPage;
  const auto span = static_cast<std::size_t>(end - first);
  const bool aligned = first == offset && span == static_cast<std::size_t>(amount);
  BYTE* pages = static_cast<BYTE*>(buffer);
  if (!aligned) {
    codec->scratch.resize(std::max(codec->scratch.size(), span));
    pages = codec->scratch.data();
  }
  int rc = real->pMethods->xRead(real, pages, static_cast<int>(span), first);
  std::size_t whole = span;  // bytes of whole pages that the file holds
  // Only the whole pages the file really holds are deciphered, and the rest is zeroed. For
  // example, with 4096-byte pages, a file of 6000 bytes and first 4096, whole is (1904 / 4096) *
  // 4096 = 0.
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK) return SQLITE_IOERR_READ;
    whole = size <= first ? 0 : static_cast<std::size_t>(std::min<sqlite3_int64>((size - first) / kPage * kPage, span));
    std::memset(pages + whole, 0, span - whole);  // a page cut short counts as missing
  } else if (rc != SQLITE_OK) {
    return rc;
  }
  for (std::size_t at = 0; at < whole; at += kPage) {
    if (!codec->codec->DecryptPage(pages + at, pages + at)) return SQLITE_IOERR_READ;
  }
  if (!aligned) std::memcpy(buffer, pages + (offset - first), static_cast<std::size_t>(amount));
  // Short unless the deciphered pages reach the last requested byte.
  const bool complete = static_cast<sqlite3_int64>(whole) >= offset - first + amount;
  return complete ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
}

int CodecWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  CodecFile* codec = Codec(file);
  // Any write that is not page-aligned whole pages fails.
  if (offset % kPage != 0 || amount <= 0 || amount % kPage != 0) return SQLITE_IOERR_WRITE;
  codec->scratch.resize(std::max(codec->scratch.size(), static_cast<std::size_t>(amount)));
  const BYTE* in = static_cast<const BYTE*>(buffer);
  for (int at = 0; at < amount; at += static_cast<int>(kPage)) {
    if (!codec->codec->EncryptPage(in + at, codec->scratch.data() + at)) return SQLITE_IOERR_WRITE;
  }
  // The ciphertext goes through scratch, so the plaintext buffer SQLite passed stays as it was.
  return codec->real->pMethods->xWrite(codec->real, codec->scratch.data(), amount, offset);
}

int CodecTruncate(sqlite3_file* file, sqlite3_int64 size) { return Real(file)->pMethods->xTruncate(Real(file), size); }
int CodecSync(sqlite3_file* file, int flags) { return Real(file)->pMethods->xSync(Real(file), flags); }
int CodecFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Real(file)->pMethods->xFileSize(Real(file), size);
}
int CodecLock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
int CodecUnlock(sqlite3_file* file, int level) { return Real(file)->pMethods->xUnlock(Real(file), level); }
int CodecCheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int CodecFileControl(sqlite3_file* file, int op, void* arg) {
  // No memory mapping: the mapped pages would be ciphertext.
  if (op == SQLITE_FCNTL_MMAP_SIZE) {
    if (arg != nullptr) *static_cast<sqlite3_int64*>(arg) = 0;
    return SQLITE_OK;
  }
  return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int CodecSectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int CodecDeviceCharacteristics(sqlite3_file* file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}

// Version 1: no shared memory (so no write-ahead log) and no memory-mapped fetch.
const sqlite3_io_methods kCodecMethods = {
    1,         CodecClose,       CodecRead,       CodecWrite,          CodecTruncate,
    CodecSync, CodecFileSize,    CodecLock,       CodecUnlock,         CodecCheckReservedLock,
    CodecFileControl, CodecSectorSize, CodecDeviceCharacteristics, nullptr, nullptr,
    nullptr,   nullptr,          nullptr,         nullptr};

int CodecOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  sqlite3_vfs* base = Default(vfs);
  file->pMethods = nullptr;
  // The version 1 methods provide no shared memory, so a write-ahead log cannot work through this
  // VFS.
  if ((flags & SQLITE_OPEN_WAL) != 0) return SQLITE_CANTOPEN;
  // Journals, statement journals and temporary files are the default file system's own.
  if ((flags & SQLITE_OPEN_MAIN_DB) == 0) return base->xOpen(base, name, file, flags, outFlags);
  // Copied rather than moved, so one scope can serve several opens.
  std::shared_ptr<CPageCodec> key = t_pendingCodec;
  if (key == nullptr || !key->Valid()) return SQLITE_CANTOPEN;
  // Built in place in SQLite's buffer of szOsFile bytes.
  auto* codec = new (file) CodecFile();
  codec->codec = std::move(key);
  codec->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + RealOffset());
  // Cleared so that CodecClose skips closing a default file that never opened.
  codec->real->pMethods = nullptr;
  const int rc = base->xOpen(base, name, codec->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    // SQLite calls no close for a failed open: the default file system closed its part.
    codec->~CodecFile();
    file->pMethods = nullptr;
    return rc;
  }
  file->pMethods = &kCodecMethods;
  return SQLITE_OK;
}

int CodecDelete(sqlite3_vfs* vfs, const char* name, int sync) {
  return Default(vfs)->xDelete(Default(vfs), name, sync);
}
int CodecAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Default(vfs)->xAccess(Default(vfs), name, flags, out);
}
int CodecFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Default(vfs)->xFullPathname(Default(vfs), name, size, out);
}
void* CodecDlOpen(sqlite3_vfs* vfs, const char* name) { return Default(vfs)->xDlOpen(Default(vfs), name); }
void CodecDlError(sqlite3_vfs* vfs, int size, char* out) { Default(vfs)->xDlError(Default(vfs), size, out); }
void (*CodecDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Default(vfs)->xDlSym(Default(vfs), handle, symbol);
}
void CodecDlClose(sqlite3_vfs* vfs, void* handle) { Default(vfs)->xDlClose(Default(vfs), handle); }
int CodecRandomness(sqlite3_vfs* vfs, int size, char* out) {
  return Default(vfs)->xRandomness(Default(vfs), size, out);
}
int CodecSleep(sqlite3_vfs* vfs, int micros) { return Default(vfs)->xSleep(Default(vfs), micros); }
int CodecCurrentTime(sqlite3_vfs* vfs, double* out) { return Default(vfs)->xCurrentTime(Default(vfs), out); }
int CodecGetLastError(sqlite3_vfs* vfs, int size, char* out) {
  // The default may lack this call; 0 is then answered.
  return Default(vfs)->xGetLastError != nullptr ? Default(vfs)->xGetLastError(Default(vfs), size, out) : 0;
}
int CodecCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Default(vfs)->xCurrentTimeInt64(Default(vfs), out);
}

sqlite3_vfs g_codecVfs;

}  // namespace

// call_once makes registration happen once across threads. The second argument 0 keeps it from
// becoming the default, so connections must name it. Every call returns the name.
const char* RegisterCodecVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_initialize();
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    g_codecVfs = sqlite3_vfs{};
    // Version 2, so that xCurrentTimeInt64 is forwarded as well.
    g_codecVfs.iVersion = 2;
    g_codecVfs.szOsFile = RealOffset() + base->szOsFile;
    g_codecVfs.mxPathname = base->mxPathname;
    g_codecVfs.zName = kCodecVfsName;
    g_codecVfs.pAppData = base;
    g_codecVfs.xOpen = CodecOpen;
    g_codecVfs.xDelete = CodecDelete;
    g_codecVfs.xAccess = CodecAccess;
    g_codecVfs.xFullPathname = CodecFullPathname;
    g_codecVfs.xDlOpen = CodecDlOpen;
    g_codecVfs.xDlError = CodecDlError;
    g_codecVfs.xDlSym = CodecDlSym;
    g_codecVfs.xDlClose = CodecDlClose;
    g_codecVfs.xRandomness = CodecRandomness;
    g_codecVfs.xSleep = CodecSleep;
    g_codecVfs.xCurrentTime = CodecCurrentTime;
    g_codecVfs.xGetLastError = CodecGetLastError;
    g_codecVfs.xCurrentTimeInt64 = CodecCurrentTimeInt64;
    sqlite3_vfs_register(&g_codecVfs, 0);
  });
  return kCodecVfsName;
}

// Keeps the previous pending codec and restores it in the destructor, so nested scopes unwind in
// order.
CCodecKeyScope::CCodecKeyScope(std::shared_ptr<CPageCodec> codec) : m_previous(std::move(t_pendingCodec)) {
  t_pendingCodec = std::move(codec);
}

CCodecKeyScope::~CCodecKeyScope() { t_pendingCodec = std::move(m_previous); }
