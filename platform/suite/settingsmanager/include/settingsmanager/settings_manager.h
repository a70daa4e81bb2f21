// The suite's settings manager as a participant of the message bus ("HvSettingsManager.dll",
// listed by the installer, hosted by the bus broker or by in-process mode): one per
// machine root. It keeps named properties whose values are texts: kept ones in a file of
// the machine root (kPropertiesFile, a JSON object of name and value texts, written whole
// at each change), volatile ones in its memory (gone when it ends). A name lives in one
// place: the last set decides which.
//
// Requests it answers (a reply made from the request's header; names compare exactly):
//   "SETTINGS_MANAGER_GET_PROPERTY"     {"name"}                  -> {"name","status"[,"value"]}
//   "SETTINGS_MANAGER_SET_PROPERTY"     {"name","value","volatile"} -> {"name","status"}
//   "SETTINGS_MANAGER_REMOVE_PROPERTY"  {"name"}                  -> {"name","status"}
//   "SettingsManager.GetProperties.Request"    {"properties":[{"name"[,"isPrefix":true]}]}
//   "SettingsManager.SetProperties.Request"    {"properties":[{"name","value","volatile"}]}
//   "SettingsManager.RemoveProperties.Request" {"properties":[{"name"[,"isPrefix":true]}]}
//     -> {"responses":[{"name","status"[,"value"]}]}; an entry with "isPrefix" answers
//        with one response per property whose name begins with it (none when none does).
// A property that is not there answers "status" false; a request it cannot read gets no
// reply. Each set publishes "SETTINGS_MANAGER_PROPERTY_SET" and
// "SettingsManager.Notify.Set.<name>" ({"name","value"}); each removal
// "SETTINGS_MANAGER_PROPERTY_REMOVED" and "SettingsManager.Notify.Delete.<name>" ({"name"}).
#pragma once

namespace settingsmanager {

inline constexpr char kPropertiesFile[] = "platform/settingsmanager/properties.json";

// The value the installer writes under the bus's participants key.
inline constexpr char16_t kParticipantName[] = u"SettingsManager";
inline constexpr char16_t kLibraryName[] = u"HvSettingsManager.dll";

}  // namespace settingsmanager
