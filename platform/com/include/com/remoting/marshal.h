// Interface pointers across processes.
//
// Each process that hands out an interface pointer to another process exports the
// object on its own local channel ("com-<pid>-<start>", a name of one process life); the
// pointer crosses as a reference to the object (the channel, an object id and the IID),
// from which the other process makes a proxy. A process's exporter serves only the peers
// its rule allows (by default the same user and root). Calls into an object run in the
// object's apartment: on the thread of a single-threaded apartment through its message
// queue, or on pool threads for the multithreaded one. A thread waiting for a call's
// reply in a single-threaded apartment keeps serving calls into that apartment (calls
// back into it are re-entrant, as at home). A peer that ends fails calls to its objects
// with RPC_S_SERVER_UNAVAILABLE (as an HRESULT) or RPC_E_DISCONNECTED, and the references
// it held on this process's objects are released.
#pragma once

#include <com/remoting/interface_table.h>
#include <com/stream.h>
#include <win32/channels/local_channel.h>

#include <span>

enum MSHCTX {
  MSHCTX_LOCAL = 0,
  MSHCTX_NOSHAREDMEM = 1,
  MSHCTX_DIFFERENTMACHINE = 2,
  MSHCTX_INPROC = 3,
  MSHCTX_CROSSCTX = 4,
};

enum MSHLFLAGS {
  MSHLFLAGS_NORMAL = 0,       // unmarshalled once
  MSHLFLAGS_TABLESTRONG = 1,  // unmarshalled any number of times, until CoReleaseMarshalData
  MSHLFLAGS_TABLEWEAK = 2,
  MSHLFLAGS_NOPING = 4,
};

// Writes a reference to `object` as the interface `iid` into `stream`.
HRESULT CoMarshalInterface(IStream* stream, REFIID iid, IUnknown* object, DWORD destContext, void* destContextData,
                           DWORD flags);
// Reads a reference written by CoMarshalInterface (in this or another process) and gives
// a proxy, or the object itself when it lives in this process.
HRESULT CoUnmarshalInterface(IStream* stream, REFIID iid, void** object);
// Gives back the reference a marshalled packet holds (one never unmarshalled, or a
// table-strong one).
HRESULT CoReleaseMarshalData(IStream* stream);
// Ends every connection of other processes to `object`: their calls fail with
// RPC_E_DISCONNECTED and the references they held are released.
HRESULT CoDisconnectObject(IUnknown* object, DWORD reserved);

namespace plat::com::remoting {

// Tables this process provides itself (tests, libraries that link their tables).
void RegisterInterfaceTables(std::span<const InterfaceTable* const> tables);
// The table for `iid`: one registered in the process, a built-in one, or the one of the
// proxy/stub library that HKCR\Interface\{iid}\ProxyStubClsid32 names (its
// InprocServer32 loaded, its class object asked for IInterfaceTables). Null when none.
const InterfaceTable* FindInterfaceTable(REFIID iid);

// The peers this process's exporter serves (set by a local server from its AppID); an
// empty rule: the default, the same user and root.
void SetProcessPeerRule(PeerRule rule);

}  // namespace plat::com::remoting
