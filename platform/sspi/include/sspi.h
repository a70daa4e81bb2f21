// The Security Support Provider Interface as this platform provides it, for clients: the
// TLS package "Microsoft Unified Security Protocol Provider" (schannel.h) and the
// connection-oriented packages "NTLM", "Kerberos" and "Negotiate" (sspi/token_packages.h).
#pragma once

#include <windows.h>

using SECURITY_STATUS = LONG;
using SEC_CHAR = CHAR;

// The TLS package's status for a server that wanted a client certificate and did not get one.
#define SEC_E_INCOMPLETE_CREDENTIALS _HRESULT_TYPEDEF_(0x80090320L)

struct SecHandle {
  ULONG_PTR dwLower;
  ULONG_PTR dwUpper;
};
using PSecHandle = SecHandle*;
using CredHandle = SecHandle;
using PCredHandle = PSecHandle;
using CtxtHandle = SecHandle;
using PCtxtHandle = PSecHandle;

struct SECURITY_INTEGER {
  ULONG LowPart;
  LONG HighPart;
};
using TimeStamp = SECURITY_INTEGER;
using PTimeStamp = SECURITY_INTEGER*;

struct SecBuffer {
  ULONG cbBuffer;
  ULONG BufferType;
  void* pvBuffer;
};
using PSecBuffer = SecBuffer*;

struct SecBufferDesc {
  ULONG ulVersion;
  ULONG cBuffers;
  PSecBuffer pBuffers;
};
using PSecBufferDesc = SecBufferDesc*;

#define SECBUFFER_VERSION 0

#define SECBUFFER_EMPTY 0
#define SECBUFFER_DATA 1
#define SECBUFFER_TOKEN 2
#define SECBUFFER_PKG_PARAMS 3
#define SECBUFFER_MISSING 4
#define SECBUFFER_EXTRA 5
#define SECBUFFER_STREAM_TRAILER 6
#define SECBUFFER_STREAM_HEADER 7
#define SECBUFFER_ALERT 17

// The identity given to the NTLM and Kerberos packages (ANSI texts with their lengths).
struct SEC_WINNT_AUTH_IDENTITY_A {
  unsigned char* User;
  ULONG UserLength;
  unsigned char* Domain;
  ULONG DomainLength;
  unsigned char* Password;
  ULONG PasswordLength;
  ULONG Flags;
};
#define SEC_WINNT_AUTH_IDENTITY_ANSI 0x1

#define SECPKG_CRED_INBOUND 0x00000001
#define SECPKG_CRED_OUTBOUND 0x00000002

#define SECURITY_NETWORK_DREP 0x00000000
#define SECURITY_NATIVE_DREP 0x00000010

#define ISC_REQ_DELEGATE 0x00000001
#define ISC_REQ_MUTUAL_AUTH 0x00000002
#define ISC_REQ_REPLAY_DETECT 0x00000004
#define ISC_REQ_SEQUENCE_DETECT 0x00000008
#define ISC_REQ_CONFIDENTIALITY 0x00000010
#define ISC_REQ_USE_SESSION_KEY 0x00000020
#define ISC_REQ_PROMPT_FOR_CREDS 0x00000040
#define ISC_REQ_USE_SUPPLIED_CREDS 0x00000080
#define ISC_REQ_ALLOCATE_MEMORY 0x00000100
#define ISC_REQ_CONNECTION 0x00000800
#define ISC_REQ_EXTENDED_ERROR 0x00004000
#define ISC_REQ_STREAM 0x00008000
#define ISC_REQ_MANUAL_CRED_VALIDATION 0x00080000

#define ISC_RET_REPLAY_DETECT 0x00000004
#define ISC_RET_SEQUENCE_DETECT 0x00000008
#define ISC_RET_CONFIDENTIALITY 0x00000010
#define ISC_RET_ALLOCATED_MEMORY 0x00000100
#define ISC_RET_EXTENDED_ERROR 0x00004000
#define ISC_RET_STREAM 0x00008000

#define SECPKG_ATTR_STREAM_SIZES 4
#define SECPKG_ATTR_REMOTE_CERT_CONTEXT 0x53
#define SECPKG_ATTR_ISSUER_LIST_EX 0x59

struct SecPkgContext_StreamSizes {
  ULONG cbHeader;
  ULONG cbTrailer;
  ULONG cbMaximumMessage;
  ULONG cBuffers;
  ULONG cbBlockSize;
};

using SEC_GET_KEY_FN = void (*)(void* argument, void* principal, ULONG keyVersion, void** key, SECURITY_STATUS* status);

// Outbound credentials of the package named: UNISP_NAME_A described by an SCHANNEL_CRED;
// NTLM, Kerberos and Negotiate from a SEC_WINNT_AUTH_IDENTITY_A or none (the principal
// names the Kerberos client).
// SEC_E_SECPKG_NOT_FOUND for another package, SEC_E_NOT_OWNER for inbound use,
// SEC_E_UNKNOWN_CREDENTIALS for a description the package does not take.
SECURITY_STATUS AcquireCredentialsHandleA(const SEC_CHAR* principal, const SEC_CHAR* package, ULONG credentialUse,
                                          void* logonId, void* authData, SEC_GET_KEY_FN getKey, void* getKeyArgument,
                                          PCredHandle credential, PTimeStamp expiry);
SECURITY_STATUS FreeCredentialsHandle(PCredHandle credential);

// One step of the client's handshake. The first call (no context) makes the context and
// the first token; later calls take the peer's bytes in a SECBUFFER_TOKEN input buffer
// followed by a SECBUFFER_EMPTY one. The package consumes whole records only:
//   SEC_E_INCOMPLETE_MESSAGE  not one whole record yet (nothing consumed; the second input
//                             buffer becomes SECBUFFER_MISSING with the bytes missing);
//   SEC_I_CONTINUE_NEEDED     the records were taken; send the output token (when not
//                             empty) and call again with what the peer sends next;
//   SEC_I_INCOMPLETE_CREDENTIALS  the server asks for a client certificate the credentials
//                             lack: call again with the same input and the same or new
//                             credentials (without a certificate the handshake goes on
//                             without one);
//   SEC_E_OK                  the handshake is complete; send the output token.
// Unconsumed bytes behind the records taken are reported as SECBUFFER_EXTRA in the second
// input buffer. A failure may come with an alert to send (ISC_RET_EXTENDED_ERROR).
SECURITY_STATUS InitializeSecurityContextA(PCredHandle credential, PCtxtHandle context, const SEC_CHAR* targetName,
                                           ULONG contextRequest, ULONG reserved1, ULONG targetDataRep,
                                           PSecBufferDesc input, ULONG reserved2, PCtxtHandle newContext,
                                           PSecBufferDesc output, ULONG* contextAttributes, PTimeStamp expiry);
SECURITY_STATUS DeleteSecurityContext(PCtxtHandle context);
// A SECBUFFER_TOKEN holding SCHANNEL_SHUTDOWN: the next InitializeSecurityContextA call
// without input makes the close notification.
SECURITY_STATUS ApplyControlToken(PCtxtHandle context, PSecBufferDesc input);
// SECPKG_ATTR_STREAM_SIZES, SECPKG_ATTR_REMOTE_CERT_CONTEXT (a certificate context whose
// store holds the certificates the server sent; the caller frees it) and
// SECPKG_ATTR_ISSUER_LIST_EX (the issuers of the server's certificate request; the caller
// frees the list with FreeContextBuffer).
SECURITY_STATUS QueryContextAttributesA(PCtxtHandle context, ULONG attribute, void* buffer);

// Encrypts in place: SECBUFFER_STREAM_HEADER (cbHeader bytes), SECBUFFER_DATA (at most
// cbMaximumMessage bytes), SECBUFFER_STREAM_TRAILER (cbTrailer bytes, set to the bytes
// used). The three together are one record, in that order.
SECURITY_STATUS EncryptMessage(PCtxtHandle context, ULONG qualityOfProtection, PSecBufferDesc message,
                               ULONG sequenceNumber);
// Decrypts the first record of a SECBUFFER_DATA buffer in place; the four buffers come back
// as header, data (the plain text), trailer and, when bytes follow the record,
// SECBUFFER_EXTRA. SEC_E_INCOMPLETE_MESSAGE for less than a record; SEC_I_CONTEXT_EXPIRED
// when the server closed the connection; SEC_I_RENEGOTIATE when a TLS 1.2 server asks to
// renegotiate, which this package never does; SEC_E_INCOMPLETE_CREDENTIALS when a TLS 1.3
// server refuses the client for want of a certificate (its alert comes after the client's
// handshake has ended). Handshake messages after the handshake (session tickets, key
// updates) give SEC_E_OK and no data.
SECURITY_STATUS DecryptMessage(PCtxtHandle context, PSecBufferDesc message, ULONG sequenceNumber,
                               ULONG* qualityOfProtection);
SECURITY_STATUS FreeContextBuffer(void* buffer);
