#include "messagebus/binding/library_descriptor.h"

namespace Tavin {

// Built once on the first call and shared after that. The folders are searched in the order
// listed.
const LibraryDescriptor& MessageBusLibraryDescriptor() {
  static const LibraryDescriptor descriptor{u"MessageBus.dll", {u"$(App.Folder)", u"$(Tesselhub.InstallDir)"}};
  return descriptor;
}

}  // namespace Tavin
