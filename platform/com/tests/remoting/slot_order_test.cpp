// A table whose methods are not the interface's slots in order stops the process at its
// first use, naming the table and the method.
#include "kinds_interface.h"

#include <gtest/gtest.h>

namespace {

using namespace plat::com::remoting;

TEST(InterfaceTableSlots, MethodsOutOfOrderOrMissingStopTheProcess) {
  // Threadsafe style runs each death statement in a freshly started copy of the test program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Guids sits in slot 5 and Numbers in slot 3. Listing Guids first fails at method 0. Listing
  // Numbers then Guids leaves slot 4 out, so the check fails at method 1.
  EXPECT_DEATH((Describe<IKinds, IUnknown, Method<&IKinds::Guids, In, In, Out>,
                         Method<&IKinds::Numbers, In, In, In, In, In, In, In, In, In, In, Out>>("Misordered")),
               "interface table Misordered: method 0 is in slot 5 where slot 3 was expected");
  EXPECT_DEATH((Describe<IKinds, IUnknown, Method<&IKinds::Numbers, In, In, In, In, In, In, In, In, In, In, Out>,
                         Method<&IKinds::Guids, In, In, Out>>("Gap")),
               "interface table Gap: method 1 is in slot 5 where slot 4 was expected");
}

TEST(InterfaceTableSlots, SlotsComeFromTheMemberPointers) {
  const InterfaceTable& table = kinds::KindsTable();
  // The first method slot is 3, because slots 0 to 2 come from IUnknown.
  EXPECT_EQ(table.slotCount, 14u);
  EXPECT_EQ(table.iid, IID_IKinds);
  const std::uint32_t inOrder[] = {3, 4, 5};
  const std::uint32_t gap[] = {3, 5};
  const std::uint32_t late[] = {4};
  // The slots must start at the given first slot and rise by one. {3,5} has a gap and {4} starts
  // late. An empty list passes for any first slot.
  EXPECT_EQ(detail::SlotOrderProblem("T", inOrder, 3), "");
  EXPECT_NE(detail::SlotOrderProblem("T", gap, 3), "");
  EXPECT_NE(detail::SlotOrderProblem("T", late, 3), "");
  EXPECT_EQ(detail::SlotOrderProblem("T", {}, 7), "");
}

}  // namespace
