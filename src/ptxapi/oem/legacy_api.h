// The forwarding target of the OEM facade: PtxApi's configuration root, made from the
// library "PtxApi.dll" of the product's installation folder, which the facade loads
// itself (COM keeps it loaded while the target lives).
#pragma once

#include "idl/ptx_api.h"

// A new HvPersonalFirewallConfig for IHvFW into `target`: the last step's HRESULT
// (CO_E_DLLNOTFOUND when the library cannot be loaded, E_NOTIMPL without its
// DllGetClassObject). Each failure is logged (source "HvPersonalFirewallEx", function
// "CreatePTXAPI").
HRESULT CreatePTXAPI(IHvFW** target);
