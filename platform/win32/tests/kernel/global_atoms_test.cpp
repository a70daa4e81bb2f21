/*
 * Checks global atoms. Names match without regard to case, each add of a name takes a reference,
 * and each delete drops one. The atom is gone after its last delete, and a simulated machine
 * restart clears all atoms.
 */
#include <windows.h>

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

namespace {

class GlobalAtoms : public ptxtest::MachineTest {};

TEST_F(GlobalAtoms, NamesAreSharedCountedAndGoneAfterARestart) {
  EXPECT_EQ(GlobalFindAtomW(u"{Marker}"), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  const ATOM atom = GlobalAddAtomW(u"{Marker}");
  // String atoms are numbered from 0xC000 upward.
  ASSERT_GE(atom, 0xC000);
  EXPECT_EQ(GlobalFindAtomW(u"{marker}"), atom);  // case does not matter
  EXPECT_EQ(GlobalAddAtomW(u"{MARKER}"), atom);   // a second reference
  EXPECT_NE(GlobalAddAtomW(u"{Other}"), atom);

  EXPECT_EQ(GlobalDeleteAtom(atom), 0);
  EXPECT_EQ(GlobalFindAtomW(u"{Marker}"), atom);  // one reference left
  EXPECT_EQ(GlobalDeleteAtom(atom), 0);
  EXPECT_EQ(GlobalFindAtomW(u"{Marker}"), 0);
  // A delete of an atom that is already gone returns the atom rather than 0, and sets
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(GlobalDeleteAtom(atom), atom);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  GlobalAddAtomW(u"{Marker}");
  plat::SimulateMachineRestart();
  EXPECT_EQ(GlobalFindAtomW(u"{Marker}"), 0);
  EXPECT_EQ(GlobalFindAtomW(u"{Other}"), 0);
}

TEST_F(GlobalAtoms, EmptyAndOverlongNamesAreRefused) {
  EXPECT_EQ(GlobalAddAtomW(u""), 0);
  EXPECT_EQ(GlobalAddAtomW(nullptr), 0);
  const std::u16string tooLong(256, u'a');
  EXPECT_EQ(GlobalAddAtomW(tooLong.c_str()), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
