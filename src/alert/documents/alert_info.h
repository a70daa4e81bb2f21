// JOV::AlertInfo: the message context of one "AlertManager.Alert.Show." request, which
// alert this is (kind id, instance id), how to show it, and the alert definition as its
// "context" object.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace JOV {

class AlertInfo {
 public:
  // The texts and the list are taken over: the caller's are left empty.
  AlertInfo(std::u16string&& id, LONG priority, std::u16string&& product, std::vector<std::u16string>&& preferredViewer,
            std::u16string&& context, LONG timeout, LONG sessionId);
  AlertInfo(const AlertInfo&) = default;
  AlertInfo& operator=(const AlertInfo&) = default;
  virtual ~AlertInfo() = default;

  // "source": 0 "client", 1 "web", else "unknown"; "context" the context text as an
  // object, null when it is no JSON object.
  std::u16string toJson() const;

  std::u16string id;
  std::u16string instanceId;
  LONG priority = 0;
  std::u16string product;
  LONG source = 0;
  std::vector<std::u16string> preferredViewer;
  bool forcePreferredViewer = false;
  std::u16string context;
  std::u16string content;
  LONG timeout = 0;  // seconds; written unsigned
  LONG sessionId = 0;
};

}  // namespace JOV
