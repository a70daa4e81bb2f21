// The suite's alert manager as a participant of the message bus ("HvAlertManager.dll",
// listed by the installer, hosted by the bus broker or by in-process mode): one per
// machine root. It hands out instance ids, queues the alerts it is asked to show and shows
// one at a time, in arrival order, to a user who is scripted per machine root.
//
// The script, a text file the manager reads at each alert it shows (kScriptFile under the
// machine root), one line per alert-kind id ("*" for every kind; the first line that
// names the kind wins; delays are milliseconds of the platform clock):
//   <kind> button <button id> <delay>  presses that button
//   <kind> default <delay>             presses the button marked default
//   <kind> dismiss <delay>             closes the alert without an answer
//   <kind> fail <delay>                fails the alert
//   <kind> suppress                    suppresses the alert when it is asked for
//   <kind> none                        gives no answer (also without a script)
//   <kind> ask                         asks a person: the alert is written to kAskFile
//                                      as plain text (its texts without markup, then a
//                                      line "  [<id>] <text>" per button it offers), the
//                                      answer (a button id, "dismiss" or "fail") is read
//                                      from kAnswerFile (scripts/alerts.sh)
// An alert whose context has a "timeout" in seconds (4294967295: none) times out after
// that many seconds without an answer. A pressed button publishes its "defaultmessage",
// a time-out each "timeoutactions" message, a dismissal each "dismissalactions" message;
// each is followed by the ".Dismissed." state message.
//
// The record (kRecordFile beside the script): a line per event, "<instance id>\t<what>\t
// <text>", what being "context" (the message context as sent), "state" (Queued, Shown,
// Suppressed, Dismissed, Failed, Deleted) or "answer" (a button id, "timeout", "dismiss").
#pragma once

namespace alertmanager {

inline constexpr char kScriptFile[] = "platform/alertmanager/script";
inline constexpr char kRecordFile[] = "platform/alertmanager/record";
inline constexpr char kAskFile[] = "platform/alertmanager/ask";
inline constexpr char kAnswerFile[] = "platform/alertmanager/answer";

// The value the installer writes under the bus's participants key.
inline constexpr char16_t kParticipantName[] = u"AlertManager";
inline constexpr char16_t kLibraryName[] = u"HvAlertManager.dll";

}  // namespace alertmanager
