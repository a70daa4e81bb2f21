/*
 * Drives the pre-scan. It loads the existing application rules, runs the scanners and passes each
 * program they find to ProcessEXE. ProcessEXE refreshes a known rule whose file changed, or adds a
 * new rule for a program the reputation verdict takes. Both maps key rules by lower-case long path
 * and hold raw pointers: m_knownRules into m_pSettings->appRules and m_newRules into
 * m_newRuleList. So LoadKnownRules must run before the scanners and SavePostScanRules after them.
 */
#include "alert/prescan/auto_prescan.h"

#include "alert/alerts/alert_manager.h"
#include "reputation/qxapi_helper.h"
#include "shared/base/init_com.h"
#include "shared/crypto/file_digest.h"
#include "alert/prescan/prescan_log.h"
#include "shared/logging/logging.h"
#include "shared/util/ptx_util.h"

#include <atlbase.h>
#include <qxapi/qxapi.h>
#include <shlobj.h>

#include <algorithm>
#include <optional>

namespace {

constexpr char16_t kScanFunction[] = u"CAutoPreScan::PreScanApplications";
constexpr char16_t kExamineFunction[] = u"CAutoPreScan::ProcessEXE";
constexpr char16_t kStopEventName[] = u"Global\\ptxalert_stop_prescan";
constexpr UINT kStoppedExitCode = 0xFFFFFFFF;
// The verdicts that make a program taken: allowed, the maker's own, or signed.
constexpr DWORD kTakenVerdicts = HVQX_APP_ALLOW | HVQX_APP_HALVEX | HVQX_APP_SIGNED;
constexpr DWORD kFullAccess = 2;

// The long form of a path (the path itself when it has none), in lower case.
std::u16string LowerLongPath(const std::u16string& path) {
  // GetLongPathNameW returns the length without the terminator on success, a needed size of at
  // least MAX_PATH when the buffer is too small, and 0 on failure. Only the first case is used;
  // otherwise the given path is kept.
  WCHAR longPath[MAX_PATH] = {};
  const DWORD length = GetLongPathNameW(path.c_str(), longPath, MAX_PATH);
  std::u16string text = length != 0 && length < MAX_PATH ? std::u16string(longPath, length) : path;
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

}  // namespace

CAutoPreScan::CAutoPreScan(CAlertManager& manager, ExitHook exitProcess)
    : m_manager(manager), m_exitProcess(std::move(exitProcess)) {}

CAutoPreScan::~CAutoPreScan() {
  if (m_hStopEvent != nullptr) CloseHandle(m_hStopEvent);
}

bool CAutoPreScan::Continues() const { return !m_stopped && m_manager.m_wtsMonitor.IsSessionActive(); }

DWORD CAutoPreScan::PreScanApplications() {
  // The block-mode lock is held until the rules are saved and the merge is requested, and it is
  // left before the session monitor stops.
  EnterCriticalSection(&m_manager.m_csBlockMode.Get());
  m_manager.m_wtsMonitor.Start();
  ETW_LOG(3, prescan::kLogUnit, kScanFunction, u"Starting prescan");
  // The event is manual-reset, so once signalled it stays signalled for every later check. Holding
  // this handle keeps the named event in existence during the scan, and StopRequested opens its
  // own handle to test it. A failure here is only logged.
  m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, kStopEventName);
  if (m_hStopEvent != nullptr) {
    ETW_LOG(3, prescan::kLogUnit, kScanFunction, u"Created stop prescan event");
  } else {
    ETW_LOG(4, prescan::kLogUnit, kScanFunction, u"Failed to create stop prescan event. Error=%d", GetLastError());
  }
  BuildHalvexFolders();
  {
    // COM stays initialised for loading, scanning and saving, until this scope ends.
    CInitCom com;
    LoadKnownRules();
    ProcessScan();
    ServicesScan();
    if (Continues()) DefaultAppsScan();
    RunKeysScan();
    FoldersScan();
    // Rules are saved even when the session went inactive during the scan, and only a stop request
    // skips saving. The merge is requested only while the session is active.
    if (!m_stopped) {
      if (!m_manager.m_wtsMonitor.IsSessionActive()) LeaveJournal();
      SavePostScanRules();
      if (m_manager.m_wtsMonitor.IsSessionActive()) AskServiceToMerge();
    }
    // Dropping the state lets a later run start empty; the maps are cleared along with the owners
    // they point into.
    m_pSettings.reset();
    m_knownRules.clear();
    m_newRules.clear();
    m_newRuleList.clear();
    ETW_LOG(3, prescan::kLogUnit, kScanFunction, u"Ending prescan");
    LeaveCriticalSection(&m_manager.m_csBlockMode.Get());
    m_manager.m_wtsMonitor.Stop();
  }
  if (m_hStopEvent != nullptr) CloseHandle(m_hStopEvent);
  m_hStopEvent = nullptr;
  return 1;
}

void CAutoPreScan::BuildHalvexFolders() {
  m_halvexFolders.clear();
  // Each of the four program-files folders that resolves gives one entry. For example, "C:\Program
  // Files" gives "c:\program files\halvex\", in lower case to match the lower-case rule paths.
  for (const int folder : {CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES_COMMONX86,
                           CSIDL_PROGRAM_FILESX86}) {
    WCHAR path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path))) continue;
    std::u16string halvex = std::u16string(path) + u"\\Halvex\\";
    CharLowerBuffW(halvex.data(), static_cast<DWORD>(halvex.size()));
    m_halvexFolders.push_back(std::move(halvex));
  }
}

void CAutoPreScan::LoadKnownRules() {
  m_pSettings = std::make_unique<CPTXSettings>(TRUE, 0, TRUE);
  // If two existing rules give the same key, the later rule's pointer replaces the earlier one.
  for (const auto& rule : m_pSettings->appRules) m_knownRules[LowerLongPath(rule->path)] = rule.get();
}

bool CAutoPreScan::StopRequested() {
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, kStopEventName);
  if (event == nullptr) {
    ETW_LOG(4, prescan::kLogUnit, kExamineFunction, u"Failed to open stop prescan event. Error=%d", GetLastError());
    return false;
  }
  const bool signalled = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  CloseHandle(event);
  if (!signalled) return false;
  ETW_LOG(3, prescan::kLogUnit, kExamineFunction, u"Received stop event, quit prescan now");
  m_exitProcess(kStoppedExitCode);
  m_stopped = true;  // only a test's hook comes back
  return true;
}

DWORD CAutoPreScan::ProcessEXE(LPCWSTR commandLine) {
  if (m_stopped || StopRequested()) return 1;
  if (commandLine == nullptr || std::u16string_view(commandLine).size() >= MAX_PATH) return 0;
  std::u16string file;
  if (!ParseEXEName(commandLine, file)) return 0;
  if (file.find(u"\\svchost.exe") != std::u16string::npos) return 1;
  DWORD verdict = 0;
  // A failed query, or a verdict with none of the taken bits, leaves the program without any rule.
  if (FAILED(CQXAPIHelper::GetApplicationPermission(file.c_str(), &verdict)) || (verdict & kTakenVerdicts) == 0)
    return 1;
  const std::u16string path = LowerLongPath(file);
  Md5Hash hash{};  // zero for a file that cannot be read
  GetFileMd5(file.c_str(), hash.data(), static_cast<DWORD>(hash.size()));
  if (const auto known = m_knownRules.find(path); known != m_knownRules.end()) {
    CPTXAppRule& rule = *known->second;
    // A known rule changes only when the file's hash differs from the stored one. It is then reset
    // to full access with the new verdict, and its text fields are rebuilt.
    if (rule.md5Hash != hash) {
      rule.system = 0;
      rule.forceDecider = 0;
      rule.md5Hash = hash;
      rule.permission = kFullAccess;
      rule.communityPermission = verdict;
      rule.UpdateTextFields();
    }
    return 1;
  }
  // A path found twice in one scan, for instance as a process and as a service, still gets one new
  // rule.
  if (m_newRules.contains(path)) return 1;
  auto rule = std::make_unique<CPTXAppRule>();
  rule->path = path;
  rule->md5Hash = hash;
  rule->permission = kFullAccess;
  rule->communityPermission = verdict;
  rule->system = 0;
  rule->forceDecider = 0;
  rule->UpdateTextFields();
  // The map keeps a raw pointer. The rule itself is owned by m_newRuleList and stays at the same
  // address when the vector grows.
  m_newRules[path] = rule.get();
  m_newRuleList.push_back(std::move(rule));
  return 1;
}

void CAutoPreScan::Examine(const std::u16string& commandLine, const char16_t* function) {
  if (ProcessEXE(commandLine.c_str()) == 0) ETW_LOG(4, prescan::kLogUnit, function, u"Adding EXE Failed.");
}

void CAutoPreScan::LeaveJournal() {
  WCHAR data[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, data))) return;
  const std::u16string journal = std::u16string(data) + u"\\Halvex\\Quorvant\\data\\QxLocal.xdb-journal";
  // The journal belongs to the reputation service's database, which may be using it:
  // it stays where it is.
  if (GetFileAttributesW(journal.c_str()) != INVALID_FILE_ATTRIBUTES)
    ETW_LOG(3, prescan::kLogUnit, kScanFunction, u"Journal file left in place: %s", journal.c_str());
}

void CAutoPreScan::SavePostScanRules() {
  for (auto& rule : m_newRuleList) {
    // Matching is by substring on lower-case texts: "c:\program files\halvex\ptx\a.exe" contains
    // "c:\program files\halvex\", so that rule gets enableSq 0.
    const bool halvex = std::any_of(m_halvexFolders.begin(), m_halvexFolders.end(), [&](const std::u16string& folder) {
      return rule->path.find(folder) != std::u16string::npos;
    });
    if (halvex) rule->enableSq = 0;
    m_pSettings->appRules.push_back(std::move(rule));
  }
  // The maps are cleared before the rules move into postScan, a local that takes them with it when
  // it ends, so no pointer outlives its rule.
  m_newRuleList.clear();
  m_newRules.clear();
  m_knownRules.clear();
  CPTXSettings postScan(FALSE, 2, TRUE);
  postScan.appRules = std::move(m_pSettings->appRules);
  m_pSettings->appRules.clear();
  const HRESULT hr = postScan.Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE);
  if (FAILED(hr)) ETW_LOG(4, prescan::kLogUnit, kScanFunction, u"Failed to save the scan results: 0x%x", hr);
}

void CAutoPreScan::AskServiceToMerge() {
  ETW_LOG(3, prescan::kLogUnit, kScanFunction, u"Notify server to merge scan results");
  CInitCom com;
  ATL::CComPtr<IPTXService2> service;
  if (SUCCEEDED(CPTXUtil::GetPTXService2(&service, FALSE)) && service != nullptr) service->MergeScanResults();
}
