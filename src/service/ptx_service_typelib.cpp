/*
 * Describes the service's type library and its one dispatch interface as static tables, each built
 * once and handed out by reference.
 */
#include "service/ptx_service_typelib.h"

#include "idl/ptx_service.h"

using plat::com::Method;

const plat::com::InterfaceDescription& DescribeIPTXService() {
  // A function-local static is built on the first call, thread-safely in C++11 and later, and
  // lives until exit, so the library below can keep its address; the dispatch ids run from 1 to 10
  // in the interface's order.
  static const plat::com::InterfaceDescription description{
      IID_IPTXService,
      u"IPTXService",
      TKIND_DISPATCH,
      TYPEFLAG_FDUAL,
      {Method<&IPTXService::ReloadSettings>(1, u"ReloadSettings"),
       Method<&IPTXService::SetReenableTime>(2, u"SetReenableTime"),
       Method<&IPTXService::RemoveQXPermission>(3, u"RemoveQXPermission"),
       Method<&IPTXService::Advise>(4, u"Advise"),
       Method<&IPTXService::Unadvise>(5, u"Unadvise"),
       Method<&IPTXService::GetSettingsXml>(6, u"GetSettingsXml"),
       Method<&IPTXService::SetSettingsXml>(7, u"SetSettingsXml"),
       Method<&IPTXService::GetAllTrafficStat>(8, u"GetAllTrafficStat"),
       Method<&IPTXService::GetActiveConnections>(9, u"GetActiveConnections"),
       Method<&IPTXService::RestoreDefaults>(10, u"RestoreDefaults")}};
  return description;
}

const plat::com::TypeLibraryDescription& DescribeServiceLibrary() {
  static const plat::com::TypeLibraryDescription library{LIBID_ServiceLib, 1, 0, u"ServiceLib", {&DescribeIPTXService()}};
  return library;
}
