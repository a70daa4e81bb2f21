// CAutoPreScan: the alert program's pre-scan mode ("-prescan"). Right after installation
// it collects the programs already on the machine that the application-reputation
// service knows as good (running processes, services, the default browser and mail
// programs, the Run keys, the maker's folders and the start-up folders), turns each into
// an application rule with full access, writes the rules to the post-scan settings file
// and asks the firewall service to merge them. The scan holds the alert manager's
// block-mode lock throughout and stops when the user's session goes inactive; a signalled
// "Global\ptxalert_stop_prescan" ends the process at the next program examined.
#pragma once

#include "alert/prescan/rule_map.h"
#include "shared/settings/ptx_settings.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CAlertManager;

class CAutoPreScan {
 public:
  // Folders below a scanned folder are walked this deep, no deeper.
  static constexpr unsigned kMaxScanDepth = 32;

  // How the process ends at a stop request: ExitProcess in the program. When it returns
  // (a test's recorder), the scan stops and saves nothing.
  using ExitHook = std::function<void(UINT exitCode)>;

  explicit CAutoPreScan(CAlertManager& manager, ExitHook exitProcess = &ExitProcess);
  ~CAutoPreScan();
  CAutoPreScan(const CAutoPreScan&) = delete;
  CAutoPreScan& operator=(const CAutoPreScan&) = delete;

  // The whole scan; 1.
  DWORD PreScanApplications();
  // Examines one candidate: 0 when the command line is 260 characters or longer or names
  // no file, else 1 (also for a program not taken).
  DWORD ProcessEXE(LPCWSTR commandLine);
  // The file a command line starts: the text whole when it names a file; else the quoted
  // part, or the part before the first blank, when it names a file or can be found on the
  // path (`file` is then the full path). A line that starts with "\??\" is examined as it
  // stands; one whose program is an NT path further in ("\"\??\C:\x.exe\" -a") gives the
  // Win32 path after the prefix.
  static bool ParseEXEName(LPCWSTR commandLine, std::u16string& file);

  // The scanners: 0 at once when the session is not active, else 1; each stops between
  // items when the session goes inactive or a stop was requested.
  DWORD ProcessScan();
  DWORD ServicesScan();
  DWORD EnumRunKey(HKEY root, LPCWSTR subKey);
  // The folder and, down to kMaxScanDepth, its folders; links to folders are not followed.
  DWORD FileSystemScanRecursive(LPCWSTR folder);

  std::unique_ptr<CPTXSettings> m_pSettings;
  prescan::RuleMap<CPTXAppRule*> m_knownRules;  // rules of m_pSettings
  prescan::RuleMap<CPTXAppRule*> m_newRules;    // rules of m_newRuleList
  std::vector<std::unique_ptr<CPTXAppRule>> m_newRuleList;  // in the order they were found
  std::vector<std::u16string> m_halvexFolders;               // lower case, each ending in "\halvex\"

 private:
  // The scan goes on: the session is active and no stop was requested.
  bool Continues() const;
  // Whether "Global\ptxalert_stop_prescan" is signalled; ends the process then.
  bool StopRequested();
  void LoadKnownRules();
  void BuildHalvexFolders();
  void DefaultAppsScan();
  void RunKeysScan();
  void FoldersScan();
  // FileSystemScanRecursive of a folder `depth` levels below the scanned one.
  DWORD ScanFolder(std::u16string folder, unsigned depth);
  // The folder of step "the maker's programs": "Install Dir" as it is stored, else the
  // program-files folder joined with "\Halvex".
  std::u16string InstallFolderToScan() const;
  void LeaveJournal();
  void SavePostScanRules();
  void AskServiceToMerge();
  // ProcessEXE, logging a 0 answer as "Adding EXE Failed." for `function`.
  void Examine(const std::u16string& commandLine, const char16_t* function);

  CAlertManager& m_manager;
  ExitHook m_exitProcess;
  HANDLE m_hStopEvent = nullptr;
  bool m_stopped = false;  // a stop was requested and the exit hook returned
};
