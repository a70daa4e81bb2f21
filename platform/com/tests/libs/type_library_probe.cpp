// A library with two type library descriptions at the same places in every build; the
// build decides which one is the library's own (PROBE_DECLARES_SECOND: the second). Built
// in the order written, so each function lies at the same place in both builds.
#include <com/type_description.h>

const plat::com::TypeLibraryDescription& DescribeFirstProbeLibrary() {
  static const plat::com::TypeLibraryDescription library{
      plat::com::GuidFromText("50585450-0007-0000-0000-0000000000A1"), 1, 0, u"FirstProbeLib", {}};
  return library;
}

const plat::com::TypeLibraryDescription& DescribeSecondProbeLibrary() {
  static const plat::com::TypeLibraryDescription library{
      plat::com::GuidFromText("50585450-0007-0000-0000-0000000000A2"), 1, 0, u"SecondProbeLib", {}};
  return library;
}

#ifdef PROBE_DECLARES_SECOND
PTX_TYPE_LIBRARY(DescribeSecondProbeLibrary)
#else
PTX_TYPE_LIBRARY(DescribeFirstProbeLibrary)
#endif
