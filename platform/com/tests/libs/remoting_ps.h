// A proxy/stub library for the remoting tests: its class object answers IInterfaceTables
// with the table of ITestFromLibrary, an interface no other table describes.
#pragma once

#include <com/unknown.h>

struct ITestFromLibrary : IUnknown {
  STDMETHOD(Twice)(LONG value, LONG* twice) PURE;
};
DECLARE_INTERFACE_IID(ITestFromLibrary, "50585450-0032-0000-0001-000000000010")

class RemotingTestPS;
DECLARE_CLASS_CLSID(RemotingTestPS, "50585450-0032-0000-0001-0000000000C1")
