/*
 * Writes UTF-16LE log lines into a ring of numbered files under the common application-data
 * folder, in Halvex\HVLOGS, then the group if any, then the module name. An unnamed mutex
 * serialises Initialize, Uninitialize and each LogString, and every line opens the current file,
 * appends and drops the handle again. The current index lives as "LastLogIdx" in the module
 * folder's log.ini and is reread on each open, so processes sharing the folder follow one another.
 * A failed store is kept in memory until the file shows a different value.
 */
#include "shared/logging/file_logger.h"

#include "shared/os/file_system.h"
#include "shared/logging/log_line.h"
#include "shared/logging/obfuscated_ini_reader.h"
#include "shared/util/text_utils.h"

#include <shlobj.h>
#include <strsafe.h>

#include <algorithm>
#include <bit>
#include <new>

namespace ETWLogging {
namespace {

constexpr DWORD kFileAccess = GENERIC_READ | FILE_APPEND_DATA;
constexpr DWORD kFileShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kFileAttributes = FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE;
// FF FE marks the files as UTF-16 little-endian, matching the endianness asserted before each
// write.
constexpr BYTE kByteOrderMark[] = {0xFF, 0xFE};
// Once the log folder cannot be created every level is rejected.
constexpr DWORD kRejectEveryLevel = 10000;

// Holds the logger's lock for a scope, or says it could not be had in time.
class LockScope {
 public:
  explicit LockScope(HANDLE lock) : m_lock(lock) {
    const DWORD wait = WaitForSingleObject(lock, kLockWaitMilliseconds);
    // An abandoned mutex still passes ownership to this thread, so it counts as held; any other
    // failure, such as a null handle from a failed CreateMutexW, reads as ERROR_INVALID_HANDLE.
    m_held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    m_error = wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
  }
  ~LockScope() {
    if (m_held) ReleaseMutex(m_lock);
  }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

  bool Held() const { return m_held; }
  DWORD Error() const { return m_error; }

 private:
  HANDLE m_lock;
  bool m_held = false;
  DWORD m_error = ERROR_SUCCESS;
};

std::u16string_view FileNamePart(std::u16string_view path) {
  const auto slash = path.rfind(u'\\');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

std::u16string WithoutExtension(std::u16string_view name) {
  // Only the last dot counts: "archive.tar.gz" gives "archive.tar", and a name without a dot stays
  // whole.
  const auto dot = name.rfind(u'.');
  return std::u16string(dot == std::u16string_view::npos ? name : name.substr(0, dot));
}

}  // namespace

CLogging::CLogging() : m_lock(CreateMutexW(nullptr, FALSE, nullptr)) {}

CLogging::~CLogging() = default;

DWORD CLogging::Initialize(LPCWSTR group, HMODULE module, LPCWSTR suffix) {
  const LockScope lock(m_lock.get());
  if (!lock.Held()) return lock.Error();
  if (m_initialised) return kErrorAlreadyInitialized;
  const DWORD result = InitializeLocked(group, module, suffix);
  // Reset clears whatever the failed attempt had filled in, so a later Initialize starts from
  // defaults.
  if (result != ERROR_SUCCESS) Reset();
  return result;
}

DWORD CLogging::InitializeLocked(LPCWSTR group, HMODULE module, LPCWSTR suffix) {
  // A null group or suffix is allowed and means none; an empty one is refused.
  if ((group != nullptr && *group == 0) || (suffix != nullptr && *suffix == 0)) return ERROR_INVALID_PARAMETER;
  m_group = OptionalTextCopy(group);
  const std::u16string program = Fennrock::GetModuleFileName(nullptr);
  if (program.empty()) return ERROR_OUTOFMEMORY;
  m_processFileName = std::u16string(FileNamePart(program));
  m_moduleName = WithoutExtension(*m_processFileName);
  // A module whose path can be found replaces the program's name and drops the process file name,
  // so only lines logged under the program's own name carry it.
  if (module != nullptr) {
    if (const std::u16string path = Fennrock::GetModuleFileName(module); !path.empty()) {
      m_processFileName.reset();
      m_moduleName = WithoutExtension(FileNamePart(path));
    }
  }
  m_suffix = OptionalTextCopy(suffix);
  if (m_moduleName.empty()) return ERROR_INVALID_PARAMETER;

  WCHAR root[MAX_PATH];
  if (const HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, root);
      FAILED(hr))
    return static_cast<DWORD>(hr);
  // Group G and module M give ...\Halvex\HVLOGS\G\M, with the shared log.ini in HVLOGS and the
  // module's own log.ini in its folder.
  const std::u16string logRoot = std::u16string(root) + u"\\Halvex\\" + u"HVLOGS" + u"\\";
  m_logFolder = m_group ? logRoot + *m_group + u"\\" + m_moduleName : logRoot + m_moduleName;
  m_moduleConfigPath = m_logFolder + u"\\" + u"log.ini";
  m_globalConfigPath = logRoot + u"log.ini";

  ReadConfiguration();
  m_processId = GetCurrentProcessId();
  m_initialised = true;
  return ERROR_SUCCESS;
}

DWORD CLogging::Uninitialize() {
  const LockScope lock(m_lock.get());
  if (!lock.Held()) return lock.Error();
  if (!m_initialised) return kErrorNotInitialized;
  Reset();
  return ERROR_SUCCESS;
}

void CLogging::Reset() {
  m_initialised = false;
  m_group.reset();
  m_moduleName.clear();
  m_processFileName.reset();
  m_processId = 0;
  m_suffix.reset();
  m_logFolder.clear();
  m_globalConfigPath.clear();
  m_moduleConfigPath.clear();
  m_file.reset();
  m_unsavedIndex.reset();
  m_folderState = FolderState::Pending;
  m_maxSize = kDefaultMaxSize;
  m_maxEntries = kDefaultMaxEntries;
  m_severity = kDefaultSeverity;
  m_options = kDefaultOptions;
  m_enabled = true;
}

void CLogging::Log(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) {
  // The enabled flag and severity are read without the lock, before any formatting work;
  // LogString's result is discarded.
  if (!m_enabled || level < m_severity) return;
  LogString(file, function, line, level, FormatMessageLimited(format, args, kMaxFormattedMessage).c_str());
}

DWORD CLogging::LogString(LPCWSTR file, LPCWSTR function, int line, DWORD level, LPCWSTR text) {
  const LockScope lock(m_lock.get());
  if (!lock.Held()) return lock.Error();
  const DWORD result = WriteLineLocked(file, function, line, level, text);
  // Dropping the handle after every line lets the next line see a full file or a changed
  // LastLogIdx.
  m_file.reset();
  return result;
}

DWORD CLogging::WriteLineLocked(LPCWSTR file, LPCWSTR function, int line, DWORD level, LPCWSTR text) {
  // The folder tree is attempted once per initialisation; after a failure Log rejects every level
  // and this path returns 87.
  if (m_folderState == FolderState::Pending) {
    DWORD error = ERROR_SUCCESS;
    if (Fennrock::CreateDirectoryTree(m_logFolder.c_str(), &error)) {
      m_folderState = FolderState::Created;
    } else {
      m_folderState = FolderState::Failed;
      m_enabled = false;
      m_severity = kRejectEveryLevel;
    }
  }
  if (m_folderState == FolderState::Failed || text == nullptr || *text == 0) return ERROR_INVALID_PARAMETER;
  // ERROR_ALREADY_EXISTS here only means a file is already open, which counts as success.
  if (const DWORD opened = OpenCurrentFile(); opened != ERROR_SUCCESS && opened != ERROR_ALREADY_EXISTS)
    return opened;

  SYSTEMTIME now;
  GetLocalTime(&now);
  const LogLineFields fields{m_options,   m_processFileName ? m_processFileName->c_str() : nullptr,
                             m_processId, GetCurrentThreadId(),
                             file,        line,
                             function};
  std::u16string formatted;
  try {
    if (!FormatLogLine(now, level, fields, text, formatted)) return ERROR_INVALID_PARAMETER;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  static_assert(std::endian::native == std::endian::little, "log files are UTF-16LE");
  DWORD written = 0;
  // The byte count is code units times two; the terminator is not written.
  if (!WriteFile(m_file.get(), formatted.data(), static_cast<DWORD>(formatted.size() * sizeof(WCHAR)), &written,
                 nullptr))
    return GetLastError();
  if ((m_options & kOptionDebugOutput) != 0 && !formatted.empty()) OutputDebugStringW(formatted.c_str());
  return ERROR_SUCCESS;
}

DWORD CLogging::OpenCurrentFile() {
  if (m_logFolder.empty() || m_moduleName.empty() || (m_suffix && m_suffix->empty())) return ERROR_INVALID_PARAMETER;
  if (m_file.valid()) return ERROR_ALREADY_EXISTS;
  Fennrock::CObfuscatedIniReader configuration(true);
  configuration.Load(m_moduleConfigPath);
  int last = 0;
  std::optional<int> read;
  if (configuration.GetInt(u"Config", u"LastLogIdx", last)) read = last;
  if (m_unsavedIndex && m_unsavedIndex->read != read) m_unsavedIndex.reset();  // stored since, by someone
  const DWORD index = m_unsavedIndex ? m_unsavedIndex->index : static_cast<DWORD>(read.value_or(0));
  const DWORD entries = m_maxEntries;
  // An index beyond the ring, such as 7 after the entry count drops to 5, restarts at file 0.
  if (index >= entries) return StartFile(0, read, configuration);

  Fennrock::CScopedHandle file(CreateFileW(FileName(index).c_str(), kFileAccess, kFileShare, nullptr, OPEN_ALWAYS,
                                           kFileAttributes, nullptr));
  if (!file.valid()) return GetLastError();
  // With OPEN_ALWAYS, ERROR_ALREADY_EXISTS is how CreateFileW says the file was already there.
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    // A new file: its byte-order mark first; "LastLogIdx" stays as it is.
    DWORD written = 0;
    if (!WriteFile(file.get(), kByteOrderMark, sizeof kByteOrderMark, &written, nullptr)) return GetLastError();
    m_file = std::move(file);
    return ERROR_SUCCESS;
  }
  if (GetFileSize(file.get(), nullptr) < m_maxSize) {
    m_file = std::move(file);  // every write goes to the end of the file
    return ERROR_SUCCESS;
  }
  file.reset();
  // A full file moves the log to the next index, wrapping after the last: with 5 entries, a full
  // file 4 gives file 0.
  return StartFile(index + 1 < entries ? index + 1 : 0, read, configuration);
}

DWORD CLogging::StartFile(DWORD index, std::optional<int> read, Fennrock::CObfuscatedIniReader& configuration) {
  // CREATE_ALWAYS truncates the file at that index, so the oldest log in the ring is overwritten.
  Fennrock::CScopedHandle file(CreateFileW(FileName(index).c_str(), kFileAccess, kFileShare, nullptr, CREATE_ALWAYS,
                                           kFileAttributes, nullptr));
  if (!file.valid()) return GetLastError();
  DWORD written = 0;
  if (!WriteFile(file.get(), kByteOrderMark, sizeof kByteOrderMark, &written, nullptr)) return GetLastError();
  // A failed store keeps the index in memory together with the value read, so the next open uses
  // it until the stored value changes.
  if (configuration.WriteInt(u"Config", u"LastLogIdx", static_cast<int>(index)))
    m_unsavedIndex.reset();
  else
    m_unsavedIndex = UnsavedIndex{read, index};
  m_file = std::move(file);
  return ERROR_SUCCESS;
}

std::u16string CLogging::FileName(DWORD index) const {
  std::u16string name = m_logFolder + u"\\" + m_moduleName;
  if (m_suffix) name += u"_" + *m_suffix;
  // Precision 3 pads to three digits: index 7 in folder F for module M with suffix S gives
  // F\M_S007.log.
  return name + plat::FormatW(u"%0.3lu", index) + u".log";
}

void CLogging::SetMaxEntries(DWORD count) { m_maxEntries = std::clamp(count, kFewestEntries, kMostEntries); }

void CLogging::SetMaxSize(DWORD bytes) { m_maxSize = std::clamp(bytes, kDefaultMaxSize, kLargestMaxSize); }

void CLogging::SetSeverity(DWORD level) { m_severity = std::clamp(level, kLevelNormal, kLevelMax); }

LONG CLogging::AddRef() { return ++m_refCount; }

LONG CLogging::Release() {
  const LONG count = --m_refCount;
  // The object deletes itself when its count reaches zero; the count returned is the local copy
  // taken before that.
  if (count == 0) delete this;
  return count;
}

DWORD CLogging::GetLogRootFolder(LPWSTR buffer, DWORD capacity) {
  WCHAR root[MAX_PATH];
  if (buffer == nullptr ||
      FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, root)))
    return ERROR_INVALID_PARAMETER;
  // The HRESULT of StringCchCopyW comes back as a DWORD: 0 on success, or
  // STRSAFE_E_INSUFFICIENT_BUFFER with a truncated copy when capacity characters are too few.
  return static_cast<DWORD>(StringCchCopyW(buffer, capacity, root));
}

}  // namespace ETWLogging
