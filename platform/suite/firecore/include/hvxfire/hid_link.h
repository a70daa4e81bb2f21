// The intrusion-detection content link "hvxhida.dll", a second outside library of the
// firewall core: its export "NotComDllGetInterface" hands out the object "HidLinkLoad2"
// (an HvxFire::IHidLinkLoad), which binds the content driver and hands out the content
// control. Both interfaces begin with AddRef and Release; an interface handed out carries
// one reference for the caller. No stand-in is installed: a machine without the library
// has no intrusion-detection content, as at home.
#pragma once

#include <hvxfire/hvxfire.h>

namespace HvxFire {

// The content of the bound driver. Nothing but the reference counting is called.
class HidLinkContentControl : public IRefCounted {
 protected:
  ~HidLinkContentControl() = default;
};

class IHidLinkLoad : public IRefCounted {
 public:
  virtual FWSTATUS Reserved1() = 0;
  // Binds the content driver `driverName` ("zelids.sys"); `content` is valid when 0 is
  // returned.
  virtual FWSTATUS Bind(LPCWSTR driverName, HidLinkContentControl** content) = 0;

 protected:
  ~IHidLinkLoad() = default;
};

}  // namespace HvxFire

inline constexpr char kHidLinkObjectName[] = "HidLinkLoad2";
