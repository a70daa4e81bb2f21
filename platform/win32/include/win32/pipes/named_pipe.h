// Named pipes between the processes of one machine root.
//
// A pipe "\\.\pipe\<name>" is a stream channel of the machine root's channel folder
// (win32/channels/local_channel.h), named from a digest of the case-folded name: names
// compare without regard to case, may hold any character ('/' too) and run up to the
// whole path's 256 characters; two machine roots never share a pipe. Nothing remote can
// reach a pipe here, so there are no remote clients to refuse.
//
// The instances of a name live in the process that made the first of them: another
// process's CreateNamedPipeA of a name in use fails (ERROR_ACCESS_DENIED with
// FILE_FLAG_FIRST_PIPE_INSTANCE, ERROR_PIPE_BUSY without). Only byte streams in
// blocking mode are served. The server decides every connection as it accepts it, before
// the client's CreateFileA returns: a peer its rule refuses is told so (the client gets
// ERROR_ACCESS_DENIED), a connection finding no listening instance is told it is busy
// (ERROR_PIPE_BUSY); neither is read from. The rule is the first instance's security
// descriptor, whose entries must grant the peer's user reading and writing (see
// win32/security/access_rule.h); without one the server's own user and root may
// connect. A client in turn refuses a server of another user than itself or root
// (ERROR_ACCESS_DENIED).
//
// Handles made with FILE_FLAG_OVERLAPPED take an OVERLAPPED on every ReadFile, WriteFile
// and ConnectNamedPipe (ERROR_INVALID_PARAMETER without): its event is reset when the
// operation starts and set when it completes, at once or later (ERROR_IO_PENDING); one
// I/O thread of the process completes them (win32/pipes/overlapped_io.h fetches the
// result). Other handles wait until their operation completes (an OVERLAPPED given to
// them is not used). A read completes with what has arrived; a write once every byte is
// taken; both fail with ERROR_BROKEN_PIPE once the other end closed. Closing a handle
// completes its operations in flight as cancelled (ERROR_OPERATION_ABORTED) before
// CloseHandle returns.
#pragma once

#include <win32/base/types.h>
#include <win32/files/file.h>

#define PIPE_ACCESS_INBOUND 0x00000001u
#define PIPE_ACCESS_OUTBOUND 0x00000002u
#define PIPE_ACCESS_DUPLEX 0x00000003u
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000u

#define PIPE_TYPE_BYTE 0x00000000u
#define PIPE_TYPE_MESSAGE 0x00000004u
#define PIPE_READMODE_BYTE 0x00000000u
#define PIPE_READMODE_MESSAGE 0x00000002u
#define PIPE_WAIT 0x00000000u
#define PIPE_NOWAIT 0x00000001u
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x00000000u
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008u
#define PIPE_UNLIMITED_INSTANCES 255u

// Security quality of service a client asks for in CreateFileA's flags. Nobody acts in
// a client's name here, so they change nothing.
#define SECURITY_ANONYMOUS 0x00000000u
#define SECURITY_IDENTIFICATION 0x00010000u
#define SECURITY_IMPERSONATION 0x00020000u
#define SECURITY_DELEGATION 0x00030000u
#define SECURITY_CONTEXT_TRACKING 0x00040000u
#define SECURITY_EFFECTIVE_ONLY 0x00080000u
#define SECURITY_SQOS_PRESENT 0x00100000u

// One instance of the pipe `name`, listening at once. `maxInstances` (1 to 255, the first
// instance's counts for all) bounds the instances of the name: one more fails with
// ERROR_PIPE_BUSY. `outBufferSize` sizes what the server's writes may leave unread: a
// write of that size is taken at once, a few times more waits for the reader (0: the
// system's default); the input size and the default time-out are not used. ERROR_INVALID_PARAMETER: a null name or one over 256
// characters, an instance limit outside 1..255, an open mode other than inbound, outbound
// or duplex; ERROR_INVALID_NAME: a path outside "\\.\pipe\" or without a name;
// ERROR_NOT_SUPPORTED: message mode or PIPE_NOWAIT; ERROR_INVALID_SECURITY_DESCR: a
// security descriptor that is none. INVALID_HANDLE_VALUE on failure.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security);

// Waits for a client on a server instance: TRUE (or ERROR_IO_PENDING) when one comes;
// ERROR_PIPE_CONNECTED when a client came already (its event is set too); ERROR_NO_DATA
// when that client has left since (disconnect first). An instance disconnected before
// listens again. ERROR_INVALID_FUNCTION on a client's handle.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);

// Ends the server instance's connection (the client's reads and writes fail with
// ERROR_BROKEN_PIPE) and completes its operations in flight with
// ERROR_PIPE_NOT_CONNECTED; the instance takes no client until ConnectNamedPipe.
BOOL DisconnectNamedPipe(HANDLE pipe);

// The process of the client connected to a server instance, as the system recorded it
// when it connected: ERROR_PIPE_NOT_CONNECTED without one, ERROR_INVALID_FUNCTION on a
// client's handle.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId);
