// The tables of the remoting tests' interfaces.
#include "kinds_interface.h"
#include "remoting_test_interfaces.h"

#include <com/remoting/marshal.h>

namespace remotingtest {

using namespace plat::com::remoting;

void RegisterTestTables() {
  // Static, so the tables outlive this call. Each Method names the interface method in slot order
  // and marks each parameter In or Out. The quoted name appears in slot-order errors.
  static const InterfaceTable* const tables[] = {
      &Describe<ITestSink, IUnknown, Method<&ITestSink::Notify, In>>("ITestSink"),
      &Describe<ITestCalc, IUnknown,                      //
                Method<&ITestCalc::Add, In, In, Out>,     //
                Method<&ITestCalc::Echo, In, Out>,        //
                Method<&ITestCalc::Advise, In>,           //
                Method<&ITestCalc::Fire, In>,             //
                Method<&ITestCalc::Block>,                //
                Method<&ITestCalc::Self, Out>,            //
                Method<&ITestCalc::Disconnect>,           //
                Method<&ITestCalc::Meet, In>,             //
                Method<&ITestCalc::Grow, In, Out>>("ITestCalc"),
      &Describe<ITestCounter, IUnknown, Method<&ITestCounter::Count, Out>>("ITestCounter"),
      &kinds::KindsTable(),
      &kinds::SinkTable(),
  };
  // Registers the three described interfaces together with the two tables from kinds_interface.
  RegisterInterfaceTables(tables);
}

}  // namespace remotingtest
