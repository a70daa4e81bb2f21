/*
 * Expands path macros by handing the text to the core library's token replacer, together with one
 * extra token whose value is read from the registry.
 */
#include "messagebus/paths/path_helpers.h"

namespace Tavin {

// tokens is built from this->shell and this->os, the members, because the parameters have already
// been moved from; this depends on tokens being declared after those members.
PathHelpers::_Impl::_Impl(std::shared_ptr<ShlObjAPI> shell, std::shared_ptr<OSInfo> os,
                          std::shared_ptr<RegistryAPI> registry)
    : shell(std::move(shell)), os(std::move(os)), registry(std::move(registry)), tokens(this->shell, this->os) {}

PathHelpers::PathHelpers(std::shared_ptr<ShlObjAPI> shell, std::shared_ptr<OSInfo> os,
                         std::shared_ptr<RegistryAPI> registry)
    : m_impl(std::make_shared<_Impl>(shell ? std::move(shell) : std::make_shared<ShlObjAPI>(),
                                     os ? std::move(os) : std::make_shared<OSInfo>(),
                                     registry ? std::move(registry) : std::make_shared<RegistryAPI>())) {}

PathHelpers::~PathHelpers() = default;

bool PathHelpers::expandMacros(std::u16string& text) {
  // The lambda holds its own copy of m_impl, keeping the registry reader alive while ReplaceWith
  // uses it; the registry is read through this lambda, not ahead of the call.
  const Fennrock::CommonReplacements::Tokens own{
      {u"$(Tesselhub.InstallDir)", [impl = m_impl] { return platformInstallDir(*impl); }}};
  return m_impl->tokens.ReplaceWith(text, own);
}

std::u16string PathHelpers::platformInstallDir(_Impl& impl) {
  const std::u16string name = impl.os->IsWow64() ? u"Install Dir32" : u"Install Dir";
  std::u16string folder;
  if (impl.registry->readString(u"SOFTWARE\\HALVEX\\TESSEL", name, folder) != 0) return {};
  return folder;
}

}  // namespace Tavin
