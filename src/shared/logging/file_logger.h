// The file logger: rolling UTF-16 text files named after the logging module, under
// <ProgramData>\Halvex\HVLOGS\<group>\<module>\, configured by scrambled "log.ini" files.
//
// Every line opens the current file, appends one line and closes it again, so several
// processes that load the same module share one set of files: each line is appended at
// the end of the file whatever the other writers did meanwhile. The index of the file
// last started is "LastLogIdx" in the module's "log.ini"; when the current file reaches
// MaxSize the next one is started (emptied), after the last one the first again.
#pragma once

#include "shared/logging/logging_if.h"
#include "shared/base/scoped_handle.h"

#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

namespace Fennrock {
class CObfuscatedIniReader;
}

namespace ETWLogging {

// Option bits: which fields each line carries.
inline constexpr DWORD kOptionDebugOutput = 0x01;  // the line also goes to the debugger output
inline constexpr DWORD kOptionProcessThread = 0x04;
inline constexpr DWORD kOptionSourceLine = 0x08;
inline constexpr DWORD kOptionProcessName = 0x10;
inline constexpr DWORD kOptionFunction = 0x20;

inline constexpr DWORD kDefaultMaxSize = 262144;
inline constexpr DWORD kLargestMaxSize = 10485760;
inline constexpr DWORD kDefaultMaxEntries = 3;
inline constexpr DWORD kFewestEntries = 2;
inline constexpr DWORD kMostEntries = 100;
inline constexpr DWORD kDefaultOptions = kOptionProcessName;
// How long a caller waits for the logger's lock before giving up with ERROR_TIMEOUT.
inline constexpr DWORD kLockWaitMilliseconds = 7000;

class CLogging final : public CLoggingIf {
 public:
  CLogging();
  ~CLogging() override;
  CLogging(const CLogging&) = delete;
  CLogging& operator=(const CLogging&) = delete;

  // Names the files after `module` (null: the program) and reads the configuration. 87
  // for an empty group or suffix, 20001 when already initialised.
  DWORD Initialize(LPCWSTR group, HMODULE module, LPCWSTR suffix) override;
  DWORD EnsureStarted() override { return ERROR_SUCCESS; }
  // The file logger has no component name.
  void GetComponentName(std::u16string&) override {}
  void GetGroupName(std::u16string&) override {}
  // Back to the constructed state; 20002 when not initialised.
  DWORD Uninitialize() override;
  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  bool IsEnabled() override { return m_enabled; }
  // Formats into at most 4159 characters and writes when enabled and the level passes.
  void Log(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) override;
  // Writes one line whatever the level and the enabled flag. 87 for an empty text, a
  // level outside 1 to 6, or once the log folder could not be created (then for good).
  DWORD LogString(LPCWSTR file, LPCWSTR function, int line, DWORD level, LPCWSTR text) override;
  bool IsLevelEnabled(DWORD level) override { return level >= m_severity.load(std::memory_order_relaxed); }
  void SetMaxEntries(DWORD count) override;
  DWORD GetMaxEntries() override { return m_maxEntries; }
  void SetMaxSize(DWORD bytes) override;
  DWORD GetMaxSize() override { return m_maxSize; }
  // 0 is taken as 1, anything above 6 as 6.
  void SetSeverity(DWORD level) override;
  DWORD GetSeverity() override { return m_severity; }
  LONG AddRef() override;
  // Destroys the logger when the count drops from 1 to 0.
  LONG Release() override;

  // The per-machine data folder's path; 87 without a buffer or a folder, non-zero when
  // the path had to be cut to `capacity` characters.
  DWORD GetLogRootFolder(LPWSTR buffer, DWORD capacity);

 private:
  enum class FolderState { Pending, Created, Failed };

  DWORD InitializeLocked(LPCWSTR group, HMODULE module, LPCWSTR suffix);
  void ReadConfiguration();
  DWORD WriteLineLocked(LPCWSTR file, LPCWSTR function, int line, DWORD level, LPCWSTR text);
  // Opens the current file for appending, starting the next one when it is full.
  DWORD OpenCurrentFile();
  // Starts file `index` anew and stores it as "LastLogIdx" (`read`: what was read there).
  DWORD StartFile(DWORD index, std::optional<int> read, Fennrock::CObfuscatedIniReader& configuration);
  std::u16string FileName(DWORD index) const;
  // Every field back to its constructed value (the lock stays).
  void Reset();

  Fennrock::CScopedHandle m_lock;
  bool m_initialised = false;
  std::optional<std::u16string> m_group;
  std::u16string m_moduleName;
  std::optional<std::u16string> m_processFileName;  // only when no module was given
  DWORD m_processId = 0;
  std::optional<std::u16string> m_suffix;
  std::u16string m_logFolder;
  std::u16string m_globalConfigPath;
  std::u16string m_moduleConfigPath;
  Fennrock::CScopedHandle m_file;  // open only while one line is written
  // The file started when "LastLogIdx" could not be stored, with the value read then:
  // while the configuration still reads so, lines go on into that file instead of
  // starting it anew (and emptying it) for every line.
  struct UnsavedIndex {
    std::optional<int> read;
    DWORD index = 0;
  };
  std::optional<UnsavedIndex> m_unsavedIndex;
  FolderState m_folderState = FolderState::Pending;
  std::atomic<LONG> m_refCount{0};
  std::atomic<DWORD> m_maxSize{kDefaultMaxSize};
  std::atomic<DWORD> m_maxEntries{kDefaultMaxEntries};
  std::atomic<DWORD> m_severity{kDefaultSeverity};
  std::atomic<DWORD> m_options{kDefaultOptions};
  std::atomic<bool> m_enabled{true};
};

}  // namespace ETWLogging
