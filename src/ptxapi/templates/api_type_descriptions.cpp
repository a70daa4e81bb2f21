/*
 * Builds the static type descriptions of the configuration interfaces once per process, each
 * giving every member's function pointer, dispatch id, name and parameter names. The two
 * collection interfaces share CollectionMembers. IHvFWConfigCollection appends CreateNew to that
 * list, so its inherited members keep the dispatch ids they have in IHvCollection.
 */
#include "ptxapi/templates/api_type_descriptions.h"

#include "idl/ptx_api.h"

#include <vector>

using plat::com::kRetval;
using plat::com::MemberDescription;
using plat::com::Method;
using plat::com::PropGet;

namespace {

// The members of IHvCollection, the same in every interface derived from it.
template <class I>
std::vector<MemberDescription> CollectionMembers() {
  std::vector<MemberDescription> members;
  // _NewEnum takes the standard DISPID_NEWENUM, the id automation clients use to enumerate a
  // collection; the other members are numbered from 1 upward.
  members.push_back(PropGet<&I::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"));
  // The Names list gives the parameters in declaration order, with the out parameter last.
  members.push_back(Method<&I::AddItem>(1, u"AddItem", kRetval).Names({u"vValue", u"plResult"}));
  members.push_back(Method<&I::RemoveItem>(2, u"RemoveItem", kRetval).Names({u"vValue", u"plResult"}));
  members.push_back(Method<&I::RemoveAll>(3, u"RemoveAll", kRetval).Names({u"plResult"}));
  members.push_back(Method<&I::Apply>(4, u"Apply", kRetval).Names({u"plResult"}));
  members.push_back(Method<&I::Count>(5, u"Count", kRetval).Names({u"plCount"}));
  return members;
}

}  // namespace

const plat::com::InterfaceDescription& DescribeIHvConfig() {
  static const plat::com::InterfaceDescription description{
      IID_IHvConfig,
      u"IHvConfig",
      TKIND_INTERFACE,
      TYPEFLAG_FOLEAUTOMATION,
      {Method<&IHvConfig::GetValue>(1, u"GetValue", kRetval).Names({u"lPropertyID", u"pvVal", u"plResult"}),
       Method<&IHvConfig::SetValue>(2, u"SetValue", kRetval).Names({u"lPropertyID", u"vVal", u"plResult"}),
       Method<&IHvConfig::Apply>(3, u"Apply", kRetval).Names({u"plResult"})}};
  return description;
}

const plat::com::InterfaceDescription& DescribeIHvCollection() {
  static const plat::com::InterfaceDescription description{IID_IHvCollection, u"IHvCollection", TKIND_INTERFACE,
                                                          TYPEFLAG_FOLEAUTOMATION, CollectionMembers<IHvCollection>()};
  return description;
}

const plat::com::InterfaceDescription& DescribeIHvFWConfigCollection() {
  // A lambda is used because the base members must be collected before CreateNew is added. The
  // finished vector is then moved into the description, which is initialised only once.
  static const plat::com::InterfaceDescription description = [] {
    std::vector<MemberDescription> members = CollectionMembers<IHvFWConfigCollection>();
    members.push_back(
        Method<&IHvFWConfigCollection::CreateNew>(6, u"CreateNew", kRetval).Names({u"ppDisp", u"plResult"}));
    return plat::com::InterfaceDescription{IID_IHvFWConfigCollection, u"IHvFWConfigCollection", TKIND_INTERFACE,
                                           TYPEFLAG_FOLEAUTOMATION, std::move(members)};
  }();
  return description;
}
