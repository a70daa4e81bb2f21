// The table of image handles (icons and bitmaps).
#pragma once

#include <win32/modules/images.h>

namespace plat::images::detail {

enum class Kind { Icon, Bitmap, Other };

// A handle for a new image; a shared one is never taken out of the table.
HANDLE Publish(Kind kind, std::shared_ptr<Image> image, bool shared);
// A handle for another object of the GDI layer (Kind::Other).
HANDLE PublishObject(std::shared_ptr<GdiObject> object, bool stock);

}  // namespace plat::images::detail
