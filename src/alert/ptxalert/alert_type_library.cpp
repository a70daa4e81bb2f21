// The alert program's type library (LIBID_PtxAlertLib): the alert server's dual interface
// with the members a script can call (the alert methods take records no script builds).
#include "idl/ptx_alert.h"

#include <com/type_description.h>

namespace {

using plat::com::Method;

const plat::com::InterfaceDescription& DescribeIQarnAlter() {
  static const plat::com::InterfaceDescription description{
      IID_IQarnAlter,
      u"IQarnAlter",
      TKIND_DISPATCH,
      TYPEFLAG_FDUAL,
      {Method<&IQarnAlter::ShowMessageBox>(1, u"ShowMessageBox", plat::com::kRetval),
       Method<&IQarnAlter::Reserved>(4, u"Reserved")}};
  return description;
}

const plat::com::TypeLibraryDescription& DescribePtxAlertLib() {
  static const plat::com::TypeLibraryDescription library{LIBID_PtxAlertLib, 1, 0, u"PtxAlertLib",
                                                         {&DescribeIQarnAlter()}};
  return library;
}

}  // namespace

PTX_TYPE_LIBRARY(DescribePtxAlertLib)
