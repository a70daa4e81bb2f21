// The suite's status framework as its protection providers meet it: the interface of
// a provider's problem-handler class (an action on a problem, the texts that describe it),
// with the suite's records and link kinds, and the four exports of a provider library.
#pragma once

#include <oaidl.h>
#include <objbase.h>

// How the suite opens a link of a description.
enum HvLinkType {
  LINK_TYPE_NOT_A_LINK = 0,
  LINK_TYPE_INTERNAL = 1,
  LINK_TYPE_APP = 2,
  LINK_TYPE_BROWSER = 3,
  LINK_TYPE_CMD = 5,
  LINK_TYPE_HELP = 6,
  LINK_TYPE_MENU = 7,
  LINK_TYPE_INPLACE = 8,
  LINK_TYPE_WEBCONTENT = 9,
};

struct tagPROT_PROBLEM_DESCRIPTION {
  LPWSTR pwszTitleLeftText;
  LPWSTR pwszTitleRightText;
  LPWSTR pwszDescription;
  ULONG dwAppearenceAffinity;
  LONG bHasBeenIgnored;
  HvLinkType TitleLinkType;
  LPWSTR pwszTitleLink;
};

struct tagPROT_TYPE_DESCRIPTION {
  LPWSTR pwszName;
  LPWSTR pwszStatus;
  LPWSTR pwszDescription;
  ULONG dwPriority;
  LPWSTR pwszProductPageID;
  HvLinkType ProductPageIDLinkType;
  LPWSTR pwszHelpTopic;
  HvLinkType HelpTopicLinkType;
  LPWSTR pwszHelpTopicLink;
};

struct tagPROT_ACTION_DESCRIPTION {
  LPWSTR pwszDescription;
  ULONG dwActionID;
};

struct tagPROT_ALERT_PROPS {
  LPWSTR pwszID;
  LPWSTR pwszTitle;
  LPWSTR pwszDescription;
  ULONG dwDefaultActionIdx;
  ULONG dwActionNum;
  tagPROT_ACTION_DESCRIPTION* pActionDesp;
  ULONG dwAffinity;
};

// The suite's protection-provider interface: actions on a protection problem and the
// texts that describe it.
struct IHvProtectionCShim : IUnknown {
  STDMETHOD(TakeAction)(LPWSTR pwszProtectionTypeID, ULONG dwProblemID, ULONG dwActionID) PURE;
  STDMETHOD(GetProblemDescription)(LPWSTR pwszProtectionTypeID, ULONG dwProblemID,
                                   tagPROT_PROBLEM_DESCRIPTION* description) PURE;
  STDMETHOD(GetProtectionTypeDescription)(LPWSTR pwszProtectionTypeID, tagPROT_TYPE_DESCRIPTION* description) PURE;
  STDMETHOD(GetAlertNotificationDescription)(LPWSTR pwszProtectionTypeID, ULONG dwAlertID,
                                             tagPROT_ALERT_PROPS* properties) PURE;
  STDMETHOD(IsConfigured)(LPWSTR pwszProtectionTypeID, LONG* configured) PURE;
};
DECLARE_INTERFACE_IID(IHvProtectionCShim, "8F72BF9C-108D-49C7-B79C-B4AB5F98A393")

namespace hvstatus {

// The exports of a provider library, looked up by name.
using RegisterServerFn = HRESULT (*)();
// (protection-type id, problem records of 8 bytes {problem id, 2}, in: records the
// array holds, out: records written).
using QueryProtectionStatusFn = HRESULT (*)(LPCWSTR protectionTypeId, DWORD* problems, DWORD* count);
using ResolveProtectionProblemFn = HRESULT (*)(LPCWSTR protectionTypeId, DWORD problemId);

}  // namespace hvstatus
