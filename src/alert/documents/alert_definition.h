// JOV::AlertDefinition: what the suite's alert manager shows (texts, buttons, options)
// and the bus messages it publishes when the user acts, written as the compact JSON
// object that travels as the "context" of the message context. List members appear only
// when the list has entries.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace JOV {

// A bus message the alert manager publishes, with its payload.
struct AlertMessage {
  std::u16string messagename;
  std::u16string payload;
};

// One entry of a button's option list: the options it applies to and the message it sends.
struct AlertButtonOption {
  std::vector<std::u16string> idList;
  AlertMessage message;
};

struct AlertButton {
  std::u16string id;
  std::u16string text;
  AlertMessage defaultmessage;
  bool default_ = false;  // "default"
  std::vector<AlertButtonOption> options;
};

struct AlertOption {
  std::u16string id;
  std::u16string text;
  bool selected = false;
};

struct AlertDefinition {
  std::u16string category;
  std::u16string title;
  std::u16string shortdescription;
  std::u16string longdescription;
  std::u16string langid;
  std::u16string detailscontent;
  std::u16string defaultcontent;
  std::u16string recommendedtext;
  std::u16string detaillinktext;
  std::u16string detaillinkcontext;
  std::u16string appid;
  std::u16string plugin;
  std::u16string alertmarketdescription;
  std::u16string typedescription;
  std::u16string telemetry;
  LONG timeout = 0;  // ms, -1 none; written unsigned
  LONG width = 0;
  LONG status = 0;
  LONG detaillinktype = 0;
  bool SuppressAlertByDefault = false;
  bool legacy = false;
  std::vector<AlertMessage> timeoutactions;
  std::vector<AlertMessage> dismissalactions;
  std::vector<AlertButton> actions;
  std::vector<AlertOption> options;

  std::u16string toJson() const;
};

}  // namespace JOV
