// CPTXServiceUTHelper: test mode of the process. An automated-test harness hands the
// service its IPTXServiceUT; from then on the components that would show alerts or wait
// for the user send their results to it as responses, and the simulators fetch its
// requests. The harness's interface lives in the Global Interface Table so that any thread
// can reach it; the counter says whether test mode is on.
//
// Test mode exists only while the harness has made the named presence event
// (kTestAutomationEventName): the service opens it and holds it while test mode lasts; it
// never makes one. The event is a "Global\" object, shared by the processes of the
// machine, so the alert program sees test mode as well (Initialize).
//
// Requests and responses are arrays of VARIANT: element 0 the id (a VT_INT in responses),
// then the parameters.
#pragma once

#include "idl/ptx_service.h"

#include <oaidl.h>
#include <windows.h>

#include <initializer_list>
#include <string>

class CPTXServiceUTHelper {
 public:
  // Revokes the interface held and lets go of the presence event. With null, test mode
  // ends; else the interface is registered, the presence event opened and test mode is
  // on. S_OK.
  static HRESULT SetTestInterface(IPTXServiceUT* harness);
  // In processes other than the service: when the presence event exists and the service
  // hands out its harness, test mode is on here too.
  static void Initialize();
  static BOOL IsEnabled();
  // The harness's interface (a reference for the caller); the table's error when none.
  static HRESULT GetTestInterface(IPTXServiceUT** harness);

  // The harness's next request; logged.
  static HRESULT GetRequest(VARIANT* request);
  // Hands the harness a response; logged.
  static HRESULT SetResponse(VARIANT* response);
  // A response of the id with copies of the values; E_FAIL (nothing sent) outside test
  // mode.
  static HRESULT SendResponse(INT id, std::initializer_list<const VARIANT*> values);
  // The log text: "id=<id>" then ", param <i>=\"<text>\"" for each parameter.
  static std::u16string FormatRequest(const VARIANT* request);
};
