// Security descriptors, SIDs and access-control lists in their home layouts, as far as
// the platform reads and keeps them (registry key security), and the calls that build
// and take them apart. SIDs, ACLs and self-relative descriptors are byte layouts
// (little-endian, the SID's 6-byte authority big-endian): the calls read and write them
// byte by byte, so a caller's buffer needs no alignment beyond the pointers of an
// absolute descriptor.
#pragma once

#include <win32/security/access_rights.h>
#include <win32/base/types.h>

#include <memory>
#include <span>
#include <string>

using SECURITY_INFORMATION = DWORD;
using PSECURITY_INFORMATION = SECURITY_INFORMATION*;
#define OWNER_SECURITY_INFORMATION 0x00000001
#define GROUP_SECURITY_INFORMATION 0x00000002
#define DACL_SECURITY_INFORMATION 0x00000004
#define SACL_SECURITY_INFORMATION 0x00000008
#define PROTECTED_DACL_SECURITY_INFORMATION 0x80000000
#define PROTECTED_SACL_SECURITY_INFORMATION 0x40000000
#define UNPROTECTED_DACL_SECURITY_INFORMATION 0x20000000
#define UNPROTECTED_SACL_SECURITY_INFORMATION 0x10000000

using SECURITY_DESCRIPTOR_CONTROL = WORD;
using PSECURITY_DESCRIPTOR_CONTROL = SECURITY_DESCRIPTOR_CONTROL*;
#define SE_OWNER_DEFAULTED 0x0001
#define SE_GROUP_DEFAULTED 0x0002
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008
#define SE_SACL_PRESENT 0x0010
#define SE_SACL_DEFAULTED 0x0020
#define SE_DACL_AUTO_INHERIT_REQ 0x0100
#define SE_SACL_AUTO_INHERIT_REQ 0x0200
#define SE_DACL_AUTO_INHERITED 0x0400
#define SE_SACL_AUTO_INHERITED 0x0800
#define SE_DACL_PROTECTED 0x1000
#define SE_SACL_PROTECTED 0x2000
#define SE_SELF_RELATIVE 0x8000

#define SECURITY_DESCRIPTOR_REVISION 1
#define ACL_REVISION 2
#define ACL_REVISION_DS 4
#define MIN_ACL_REVISION ACL_REVISION
#define MAX_ACL_REVISION ACL_REVISION_DS
#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
#define SECURITY_MAX_SID_SIZE 68

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;

#define SECURITY_NULL_SID_AUTHORITY {{0, 0, 0, 0, 0, 0}}
#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}
#define SECURITY_LOCAL_SID_AUTHORITY {{0, 0, 0, 0, 0, 2}}
#define SECURITY_CREATOR_SID_AUTHORITY {{0, 0, 0, 0, 0, 3}}
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_WORLD_RID 0x00000000
#define SECURITY_INTERACTIVE_RID 0x00000004
#define SECURITY_AUTHENTICATED_USER_RID 0x0000000B
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220
#define DOMAIN_ALIAS_RID_USERS 0x00000221
#define DOMAIN_ALIAS_RID_GUESTS 0x00000222

enum SID_NAME_USE {
  SidTypeUser = 1,
  SidTypeGroup,
  SidTypeDomain,
  SidTypeAlias,
  SidTypeWellKnownGroup,
  SidTypeDeletedAccount,
  SidTypeInvalid,
  SidTypeUnknown,
  SidTypeComputer,
  SidTypeLabel,
};
using PSID_NAME_USE = SID_NAME_USE*;

struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};
using PSID = PVOID;

struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
using PACL = ACL*;

struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};
using PACE_HEADER = ACE_HEADER*;

#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1
#define ACCESS_DENIED_OBJECT_ACE_TYPE 0x6
#define ACCESS_DENIED_CALLBACK_ACE_TYPE 0xA
#define ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE 0xC
#define OBJECT_INHERIT_ACE 0x1
#define CONTAINER_INHERIT_ACE 0x2
#define NO_PROPAGATE_INHERIT_ACE 0x4
#define INHERIT_ONLY_ACE 0x8
#define INHERITED_ACE 0x10
#define VALID_INHERIT_FLAGS 0x1F

enum ACL_INFORMATION_CLASS { AclRevisionInformation = 1, AclSizeInformation };

struct ACL_REVISION_INFORMATION {
  DWORD AclRevision;
};
struct ACL_SIZE_INFORMATION {
  DWORD AceCount;
  DWORD AclBytesInUse;
  DWORD AclBytesFree;
};

struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
};
using PACCESS_ALLOWED_ACE = ACCESS_ALLOWED_ACE*;
using ACCESS_DENIED_ACE = ACCESS_ALLOWED_ACE;
using PACCESS_DENIED_ACE = ACCESS_DENIED_ACE*;

// The absolute form: the parts are pointers.
struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
};
using PISECURITY_DESCRIPTOR = SECURITY_DESCRIPTOR*;
using PSECURITY_DESCRIPTOR = PVOID;
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))

// The self-relative form: the parts follow the header, found by their offsets (0: absent).
struct SECURITY_DESCRIPTOR_RELATIVE {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};

static_assert(sizeof(SECURITY_DESCRIPTOR) == 40 && sizeof(SECURITY_DESCRIPTOR_RELATIVE) == 20);

// ---- SIDs ----------------------------------------------------------------------------
// A SID of 1 to 8 sub-authorities (more: ERROR_INVALID_SID), which FreeSid releases.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD subAuthority0,
                              DWORD subAuthority1, DWORD subAuthority2, DWORD subAuthority3, DWORD subAuthority4,
                              DWORD subAuthority5, DWORD subAuthority6, DWORD subAuthority7, PSID* sid);
// Returns null.
PVOID FreeSid(PSID sid);
// Writes revision, count and authority; the sub-authorities are the caller's to set.
BOOL InitializeSid(PSID sid, PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount);
// The address of sub-authority `index` (not checked against the count, as at home).
PDWORD GetSidSubAuthority(PSID sid, DWORD index);
DWORD GetLengthSid(PSID sid);
BOOL IsValidSid(PSID sid);
// Same revision, authority and sub-authorities; FALSE with ERROR_INVALID_SID for a SID
// that is not valid.
BOOL EqualSid(PSID sid1, PSID sid2);

// ---- ACLs ----------------------------------------------------------------------------
// An empty ACL of `length` bytes (8 up to 65535; ERROR_INSUFFICIENT_BUFFER when smaller,
// ERROR_INVALID_PARAMETER when larger or for a revision outside 2..4).
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
// Appends an access-allowed entry without inheritance; ERROR_ALLOTTED_SPACE_EXCEEDED when
// the ACL has no room for it.
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD accessMask, PSID sid);
// The address of entry `index`; ERROR_INVALID_PARAMETER past the last.
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);
BOOL DeleteAce(PACL acl, DWORD index);
BOOL GetAclInformation(PACL acl, LPVOID information, DWORD length, ACL_INFORMATION_CLASS informationClass);

// ---- Security descriptors ------------------------------------------------------------
// An empty absolute descriptor (SECURITY_DESCRIPTOR_MIN_LENGTH bytes); revision 1 only
// (else ERROR_UNKNOWN_REVISION).
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
// Of an absolute descriptor only (a self-relative one gives ERROR_INVALID_SECURITY_DESCR).
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted);
// Of either form; for a self-relative one the ACL lies inside the descriptor.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl, LPBOOL defaulted);
// Sets the bits of `mask` to those of `bits`; only the inheritance bits
// (SE_DACL_AUTO_INHERIT_REQ ... SE_SACL_PROTECTED) may be changed.
BOOL SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL mask,
                                  SECURITY_DESCRIPTOR_CONTROL bits);
// The control word and revision of a descriptor in either form; ERROR_UNKNOWN_REVISION
// for one of another revision.
BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, PSECURITY_DESCRIPTOR_CONTROL control,
                                  LPDWORD revision);
// Whether the descriptor (either form) holds together: revision 1, SIDs of a known form,
// access lists whose entries lie within them. FALSE with ERROR_INVALID_SECURITY_DESCR.
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
// The bytes a valid descriptor takes with its parts: for a self-relative one the extent of
// its header and parts (what a copy of it must hold), for an absolute one the header and
// each part rounded up to 4 bytes. 0 for a descriptor that is not valid.
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor);
// Writes the self-relative form of an absolute descriptor (header, then SACL, DACL, owner
// and group). A buffer smaller than `*bufferLength` says: ERROR_INSUFFICIENT_BUFFER with
// the size needed stored; a self-relative source: ERROR_BAD_DESCRIPTOR_FORMAT; one that
// is not valid: ERROR_INVALID_SECURITY_DESCR. On success `*bufferLength` holds the size
// written.
BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR selfRelative, LPDWORD bufferLength);

// ---- Accounts and tokens -------------------------------------------------------------
// The names of the well-known accounts: Everyone, SYSTEM and INTERACTIVE, Authenticated
// Users (NT AUTHORITY), Administrators and Users (BUILTIN); ERROR_NONE_MAPPED for any
// other SID. Sizes in characters as at home (ERROR_INSUFFICIENT_BUFFER with the sizes
// needed, terminators included).
BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, LPDWORD nameLength, LPWSTR domain,
                       LPDWORD domainLength, PSID_NAME_USE use);

#define TOKEN_QUERY 0x0008
#define TOKEN_READ (STANDARD_RIGHTS_READ | TOKEN_QUERY)
enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups,
  TokenPrivileges,
  TokenOwner,
  TokenPrimaryGroup,
  TokenIsAppContainer = 29,
  TokenAppContainerSid = 31,
};
// A group of a token: its SID and SE_GROUP_ attributes.
#define SE_GROUP_MANDATORY 0x00000001
#define SE_GROUP_ENABLED_BY_DEFAULT 0x00000002
#define SE_GROUP_ENABLED 0x00000004
#define SE_GROUP_OWNER 0x00000008
#define SE_GROUP_USE_FOR_DENY_ONLY 0x00000010
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
#define ANYSIZE_ARRAY 1
// TokenGroups: the records, then the SIDs they point at, in the caller's buffer.
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[ANYSIZE_ARRAY];
};
using PTOKEN_GROUPS = TOKEN_GROUPS*;
// TokenAppContainerSid: the SID follows the record in the caller's buffer; null for a
// process outside any app container.
struct TOKEN_APPCONTAINER_INFORMATION {
  PSID TokenAppContainer;
};
// No thread token is handed out here (an impersonating thread acts with its logon
// token's network credentials only): FALSE with ERROR_NO_TOKEN.
BOOL OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL openAsSelf, PHANDLE token);
// The token of a process handle (of the calling process: OpenProcess opens no other), as
// it stands when opened; CloseHandle closes it. ERROR_ACCESS_DENIED while the machine
// record's "process_token" is "unreadable".
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
// A process token answers TokenIsAppContainer (a DWORD), TokenAppContainerSid and
// TokenGroups (TOKEN_QUERY needed, else ERROR_ACCESS_DENIED). Its groups are Everyone and
// BUILTIN\Users, enabled, and BUILTIN\Administrators as the machine record's
// "administrators" says: "enabled" (an elevated process), "disabled" (a filtered token:
// present, for deny only) or "absent"; without the value, enabled for a process of the
// host's root user and absent for any other. BUILTIN\Guests (S-1-5-32-546) is listed
// too, enabled, when the record's "guests" is "enabled" (a process of a guest account);
// without the value, or with any other, it is absent. A buffer too small gets nothing:
// ERROR_INSUFFICIENT_BUFFER with the size needed in `returnLength`. Other classes fail
// with ERROR_NOT_SUPPORTED, any other handle with ERROR_INVALID_HANDLE.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID information, DWORD length,
                         PDWORD returnLength);

// Logon tokens. LOGON32_LOGON_NEW_CREDENTIALS makes a token whose outbound network
// credentials are the given ones, as at home; nothing is checked until a security package
// uses them. Other logon types fail with ERROR_NOT_SUPPORTED. CloseHandle closes it.
#define LOGON32_LOGON_INTERACTIVE 2
#define LOGON32_LOGON_NETWORK 3
#define LOGON32_LOGON_NEW_CREDENTIALS 9
#define LOGON32_PROVIDER_DEFAULT 0
#define LOGON32_PROVIDER_WINNT50 3
BOOL LogonUserA(LPCSTR user, LPCSTR domain, LPCSTR password, DWORD logonType, DWORD logonProvider, PHANDLE token);
// The calling thread acts with the logon token's network credentials until RevertToSelf
// (other threads are untouched); ERROR_INVALID_HANDLE for a handle that is no logon token.
BOOL ImpersonateLoggedOnUser(HANDLE token);
// Ends the calling thread's impersonation (TRUE also when there was none).
BOOL RevertToSelf();

namespace plat {

// The app container the calling process runs in, by its SID (S-1-15-2-...); null (the
// default) for an ordinary process. At home a process is put in one when it starts;
// here a test, or a program's start-up, says so. Tokens opened afterwards carry it.
void SetProcessAppContainer(PSID sid);

// The network credentials of the logon token the calling thread impersonates; empty
// when it impersonates none. The security packages take them when given no identity.
struct LogonCredentials {
  std::string user;
  std::string domain;
  std::string password;
  ~LogonCredentials();
};
std::shared_ptr<const LogonCredentials> ThreadLogonCredentials();

// Whether `bytes` (read from a file or a registry value) hold one whole self-relative
// descriptor: every offset, SID, ACL and access entry within `bytes`. Only then may the
// calls above take the bytes apart.
bool IsWholeSelfRelativeDescriptor(std::span<const BYTE> bytes);

}  // namespace plat

// Files and folders keep their descriptor with the host file (an extended attribute), so
// that it goes with a renamed file and with a deleted one. One whose security was never
// set has the default: owned by Administrators, all access for SYSTEM and Administrators,
// reading and running for Users (inherited by what a folder holds). A new file does not
// take its folder's inheritable entries here, and nothing is checked against a
// descriptor. GetFileSecurityW gives the parts asked for in self-relative form (FALSE with
// ERROR_INSUFFICIENT_BUFFER and the size needed when they do not fit); SetFileSecurityW
// replaces the parts named.
BOOL GetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                      DWORD length, LPDWORD lengthNeeded);
BOOL SetFileSecurityW(LPCWSTR fileName, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
