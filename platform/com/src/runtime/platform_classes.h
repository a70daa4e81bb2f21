// The classes the platform provides itself, served before the registry is read (at
// home they come with the system and are always registered).
#pragma once

#include <com/unknown.h>

namespace plat::com {

using ClassObjectGetter = HRESULT (*)(REFIID riid, void** object);

HRESULT GlobalInterfaceTableClassObject(REFIID riid, void** object);
HRESULT ShellLinkClassObject(REFIID riid, void** object);
// The getter of one of the XML document classes; null for another class.
ClassObjectGetter XmlDocumentClassObjectGetter(REFCLSID clsid);

}  // namespace plat::com
