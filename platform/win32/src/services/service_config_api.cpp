// Reading and changing a service's configuration.
#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include "services/service_api.h"
#include "services/service_checks.h"

using namespace plat::svc;

namespace {

// Five 32-bit header words make 20 bytes, so the actions start right after the header.
constexpr std::size_t kFailureActionsHeader = 20;

// Appends the word little-endian, low byte first.
void PutWord(std::vector<BYTE>& bytes, DWORD value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<BYTE>(value >> shift));
}

// "FailureActions" as at home: the reset period, two words where the record's texts
// stood (they are values of their own), the count, the offset of the actions, then
// each action's type and delay.
std::vector<BYTE> FailureActionsBlob(const SERVICE_FAILURE_ACTIONSW& actions) {
  std::vector<BYTE> bytes;
  // No actions gives an empty blob, which WriteBinaryValue turns into removing the value; one
  // action under the header makes 20 + 8 = 28 bytes.
  if (actions.cActions == 0) return bytes;
  PutWord(bytes, actions.dwResetPeriod);
  PutWord(bytes, 0);
  PutWord(bytes, 0);
  PutWord(bytes, actions.cActions);
  PutWord(bytes, kFailureActionsHeader);
  for (DWORD i = 0; i < actions.cActions; ++i) {
    PutWord(bytes, static_cast<DWORD>(actions.lpsaActions[i].Type));
    PutWord(bytes, actions.lpsaActions[i].Delay);
  }
  return bytes;
}

bool HasRestart(const SERVICE_FAILURE_ACTIONSW& actions) {
  for (DWORD i = 0; i < actions.cActions; ++i)
    if (actions.lpsaActions[i].Type == SC_ACTION_RESTART) return true;
  return false;
}

// Each part is written only when its pointer is set, and writing stops at the first error with
// earlier parts left written; an empty reboot message or command removes that value.
DWORD ChangeFailureActions(const ServiceConfig& config, const SERVICE_FAILURE_ACTIONSW& actions) {
  LONG error = ERROR_SUCCESS;
  if (actions.lpRebootMsg != nullptr) error = WriteTextValue(config.name, u"RebootMessage", actions.lpRebootMsg);
  if (error == ERROR_SUCCESS && actions.lpCommand != nullptr)
    error = WriteTextValue(config.name, u"FailureCommand", actions.lpCommand);
  if (error == ERROR_SUCCESS && actions.lpsaActions != nullptr)
    error = WriteBinaryValue(config.name, u"FailureActions", FailureActionsBlob(actions));
  return static_cast<DWORD>(error);
}

// A null pointer leaves the field as it is.
template <class T>
void Change(T& field, LPCWSTR value) {
  if (value != nullptr) field = value;
}

// SERVICE_NO_CHANGE leaves the field as it is, and any other number replaces it.
void Change(DWORD& field, DWORD value) {
  if (value != SERVICE_NO_CHANGE) field = value;
}

}  // namespace

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufferSize, LPDWORD bytesNeeded) {
  const auto recorded = ServiceOf(service, SERVICE_QUERY_CONFIG);
  if (!recorded) return FALSE;
  // The size is reported before the buffer is checked, so a caller can pass a null buffer first to
  // learn the size and then call again.
  if (bytesNeeded == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  // The texts are packed right after the fixed record (config + 1), so the size needed is the
  // record plus each text's bytes.
  const std::size_t needed = sizeof(QUERY_SERVICE_CONFIGW) + TextBytes(recorded->imagePath) +
                             TextBytes(recorded->group) + ListBytes(recorded->dependencies) +
                             TextBytes(recorded->objectName) + TextBytes(recorded->displayName);
  *bytesNeeded = static_cast<DWORD>(needed);
  if (config == nullptr || bufferSize < needed) return plat::FailWith(ERROR_INSUFFICIENT_BUFFER);
  config->dwServiceType = recorded->type;
  config->dwStartType = recorded->start;
  config->dwErrorControl = recorded->errorControl;
  config->dwTagId = recorded->tag;
  TextPacker texts(reinterpret_cast<BYTE*>(config + 1));
  config->lpBinaryPathName = texts.Put(recorded->imagePath);
  config->lpLoadOrderGroup = texts.Put(recorded->group);
  config->lpDependencies = texts.PutList(recorded->dependencies);
  config->lpServiceStartName = texts.Put(recorded->objectName);
  config->lpDisplayName = texts.Put(recorded->displayName);
  return TRUE;
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR /*password: no accounts here*/, LPCWSTR displayName) {
  // Read, changed and written under the lock: no other writer's change is lost.
  Transaction transaction;
  if (!transaction.Locked()) return plat::FailWith(ERROR_CANTWRITE);
  auto config = ServiceOf(service, SERVICE_CHANGE_CONFIG);
  if (!config) return FALSE;
  // A service marked for delete refuses changes before any field is touched.
  if (config->markedForDelete) return plat::FailWith(ERROR_SERVICE_MARKED_FOR_DELETE);
  Change(config->type, serviceType);
  Change(config->start, startType);
  Change(config->errorControl, errorControl);
  Change(config->imagePath, binaryPathName);
  Change(config->group, loadOrderGroup);
  Change(config->objectName, serviceStartName);
  // An empty display name resets it to the service's name, which matches how ConfigOf reads a
  // missing one.
  if (displayName != nullptr) config->displayName = *displayName != u'\0' ? displayName : config->name;
  if (dependencies != nullptr) config->dependencies = MultiTexts(dependencies);
  // The tag is only reported here and is never changed by this call.
  if (tagId != nullptr) *tagId = config->tag;
  // The rules are checked on the merged config before anything is written, so a refused change
  // leaves the registry as it was.
  DWORD error = CheckConfig(*config);
  if (error == ERROR_SUCCESS) error = static_cast<DWORD>(WriteConfig(*config, false));
  return error == ERROR_SUCCESS ? TRUE : plat::FailWith(error);
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info) {
  Transaction transaction;  // one writer at a time
  if (!transaction.Locked()) return plat::FailWith(ERROR_CANTWRITE);
  const auto config = ServiceOf(service, SERVICE_CHANGE_CONFIG);
  if (!config) return FALSE;
  if (config->markedForDelete) return plat::FailWith(ERROR_SERVICE_MARKED_FOR_DELETE);
  // A missing info pointer is checked only after the handle, its rights and the delete mark.
  if (info == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  DWORD error = ERROR_SUCCESS;
  switch (infoLevel) {
    case SERVICE_CONFIG_DESCRIPTION: {
      const auto* description = static_cast<const SERVICE_DESCRIPTIONW*>(info);
      // A null description leaves the stored one, while an empty one removes it.
      if (description->lpDescription != nullptr)
        error = static_cast<DWORD>(WriteTextValue(config->name, u"Description", description->lpDescription));
      break;
    }
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
      const auto* actions = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
      // Restarting the service on failure needs the right to start it.
      if (actions->lpsaActions != nullptr && HasRestart(*actions) && !ServiceOf(service, SERVICE_START)) return FALSE;
      error = ChangeFailureActions(*config, *actions);
      break;
    }
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO: {
      const auto* delayed = static_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(info);
      // Any nonzero flag is stored as 1.
      error = static_cast<DWORD>(WriteNumberValue(config->name, u"DelayedAutostart", delayed->fDelayedAutostart ? 1 : 0));
      break;
    }
    // Unknown levels fail before anything is written.
    default:
      return plat::FailWith(ERROR_INVALID_LEVEL);
  }
  return error == ERROR_SUCCESS ? TRUE : plat::FailWith(error);
}
