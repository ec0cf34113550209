/* The registry: HKEY_LOCAL_MACHINE as a persistent, typed key/value store under
 * QUV_ROOT/registry, with key names and value names matched without regard to letter case, and
 * with each key's access list (DACL) enforced against the calling process.
 *
 * Result rule for the Reg* calls: they return ERROR_SUCCESS or a platform error code directly
 * (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MORE_DATA, ...) and leave the last error
 * alone. The security-descriptor calls return BOOL and set the last error on failure.
 *
 * Who is who: a process whose real uid is 0 acts as the administrators and the local system;
 * any other uid is an ordinary member of Users. A process that owns the store (a machine root of
 * its own, made by an ordinary user) acts as its administrator. Otherwise every call goes through
 * the set-uid helper quv-regsvc, which checks the access list against the caller's real uid, so a
 * user cannot get round a key's DACL by writing the store's files. */
#ifndef QUVPLATFORM_REGISTRY_H
#define QUVPLATFORM_REGISTRY_H

#include "types.h"

QUV_EXTERN_C_BEGIN

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef DWORD ACCESS_MASK;

/* The one predefined key there is on this machine. */
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)

#define ERROR_MORE_DATA 234u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_KEY_DELETED 1018u
#define ERROR_BADKEY 1010u
#define ERROR_CHILD_MUST_BE_VOLATILE 1021u

/* Access rights. */
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define MAXIMUM_ALLOWED 0x02000000u
#define GENERIC_ALL 0x10000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_READ 0x80000000u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0x000F003Fu

/* Value types. */
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_OPTION_VOLATILE 0x1u
#define REG_CREATED_NEW_KEY 0x1u
#define REG_OPENED_EXISTING_KEY 0x2u

/* Security identifiers. A SID is variable-sized; SECURITY_MAX_SID_SIZE always holds one. */
typedef struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY;
typedef struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
} SID;
typedef void* PSID;
#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
#define SECURITY_MAX_SID_SIZE 68

typedef enum WELL_KNOWN_SID_TYPE {
  WinWorldSid = 1,                 /* Everyone        S-1-1-0 */
  WinLocalSystemSid = 22,          /* Local system    S-1-5-18 */
  WinBuiltinAdministratorsSid = 26, /* Administrators S-1-5-32-544 */
  WinBuiltinUsersSid = 27          /* Users           S-1-5-32-545 */
} WELL_KNOWN_SID_TYPE;

/* Writes the SID of a well-known group into pSid (*cbSid bytes). With too small a buffer:
 * FALSE, ERROR_INSUFFICIENT_BUFFER and the size needed in *cbSid. domainSid is unused. */
QUV_API BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID pSid, DWORD* cbSid);
QUV_API DWORD GetLengthSid(PSID pSid);
QUV_API BOOL IsValidSid(PSID pSid);

/* Access lists: an ACL header followed by its entries in one caller-owned buffer. */
typedef struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
} ACL;
typedef ACL* PACL;
typedef struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
} ACE_HEADER;
typedef struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart; /* the SID starts here and runs to the end of the entry */
} ACCESS_ALLOWED_ACE;
#define ACL_REVISION 2
#define ACCESS_ALLOWED_ACE_TYPE 0

/* Starts an empty list in a buffer of cbAcl bytes (at least sizeof(ACL), a multiple of 4). */
QUV_API BOOL InitializeAcl(PACL pAcl, DWORD cbAcl, DWORD revision);
/* Appends an entry granting mask to the SID. A full buffer: FALSE, ERROR_ALLOTTED_SPACE_EXCEEDED. */
#define ERROR_ALLOTTED_SPACE_EXCEEDED 1344u
#define ERROR_INVALID_ACL 1336u
#define ERROR_INVALID_SID 1337u
#define ERROR_INVALID_SECURITY_DESCR 1338u
#define ERROR_UNKNOWN_REVISION 1305u
QUV_API BOOL AddAccessAllowedAce(PACL pAcl, DWORD revision, ACCESS_MASK mask, PSID pSid);

/* Security descriptors in absolute form: the DACL stays in the caller's buffer. */
typedef struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
} SECURITY_DESCRIPTOR;
typedef void* PSECURITY_DESCRIPTOR;
#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))
#define SE_DACL_PRESENT 0x0004u
#define SE_DACL_DEFAULTED 0x0008u

typedef struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

QUV_API BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSD, DWORD revision);
/* A present DACL that is null grants everyone everything, as on the platform. */
QUV_API BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSD, BOOL daclPresent, PACL pDacl,
                                       BOOL daclDefaulted);

/* Keys. A subKey names a path of keys below hKey separated by backslashes; one trailing
 * backslash is allowed, a leading one or an empty name inside gives ERROR_BAD_PATHNAME. Every key
 * is kept on disk: REG_OPTION_VOLATILE is accepted but makes no key volatile. A key created without a security descriptor takes its parent's DACL;
 * with one, every key level the call creates gets that DACL. Creating a key needs
 * KEY_CREATE_SUB_KEY on its parent; opening one needs the rights asked for. */
QUV_API LONG RegCreateKeyExW(HKEY hKey, LPCWSTR subKey, DWORD reserved, LPWSTR lpClass,
                             DWORD options, REGSAM samDesired,
                             const SECURITY_ATTRIBUTES* securityAttributes, PHKEY phkResult,
                             LPDWORD lpdwDisposition);
QUV_API LONG RegCreateKeyExA(HKEY hKey, LPCSTR subKey, DWORD reserved, LPSTR lpClass,
                             DWORD options, REGSAM samDesired,
                             const SECURITY_ATTRIBUTES* securityAttributes, PHKEY phkResult,
                             LPDWORD lpdwDisposition);
QUV_API LONG RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD options, REGSAM samDesired,
                           PHKEY phkResult);
QUV_API LONG RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD options, REGSAM samDesired,
                           PHKEY phkResult);
QUV_API LONG RegCloseKey(HKEY hKey);

/* Values. RegQueryValueEx: with lpData null and lpcbData given, only the size is reported; a
 * buffer too small gives ERROR_MORE_DATA and the size needed. The ANSI forms convert REG_SZ,
 * REG_EXPAND_SZ and REG_MULTI_SZ data through the ANSI code page. */
QUV_API LONG RegQueryValueExW(HKEY hKey, LPCWSTR valueName, LPDWORD reserved, LPDWORD lpType,
                              LPBYTE lpData, LPDWORD lpcbData);
QUV_API LONG RegQueryValueExA(HKEY hKey, LPCSTR valueName, LPDWORD reserved, LPDWORD lpType,
                              LPBYTE lpData, LPDWORD lpcbData);
QUV_API LONG RegSetValueExW(HKEY hKey, LPCWSTR valueName, DWORD reserved, DWORD type,
                            const BYTE* lpData, DWORD cbData);
QUV_API LONG RegSetValueExA(HKEY hKey, LPCSTR valueName, DWORD reserved, DWORD type,
                            const BYTE* lpData, DWORD cbData);
QUV_API LONG RegDeleteValueW(HKEY hKey, LPCWSTR valueName);

/* Deleting: RegDeleteKey removes a key without subkeys (ERROR_ACCESS_DENIED when it has some)
 * and needs DELETE on it. RegDeleteTree removes subKey and everything below it (or, with subKey
 * null, everything below hKey) in one step: all of it or, when any key refuses DELETE, none. */
QUV_API LONG RegDeleteKeyW(HKEY hKey, LPCWSTR subKey);
QUV_API LONG RegDeleteKeyA(HKEY hKey, LPCSTR subKey);
QUV_API LONG RegDeleteTreeW(HKEY hKey, LPCWSTR subKey);
QUV_API LONG RegDeleteTreeA(HKEY hKey, LPCSTR subKey);

/* Enumeration in the order of the names' folded case. *lpcchName: buffer size in characters on
 * entry, name length without terminator on return. ERROR_NO_MORE_ITEMS past the end. */
QUV_API LONG RegEnumKeyExW(HKEY hKey, DWORD index, LPWSTR lpName, LPDWORD lpcchName,
                           LPDWORD reserved, LPWSTR lpClass, LPDWORD lpcchClass,
                           FILETIME* lpftLastWriteTime);
QUV_API LONG RegEnumKeyExA(HKEY hKey, DWORD index, LPSTR lpName, LPDWORD lpcchName,
                           LPDWORD reserved, LPSTR lpClass, LPDWORD lpcchClass,
                           FILETIME* lpftLastWriteTime);
QUV_API LONG RegEnumValueW(HKEY hKey, DWORD index, LPWSTR lpValueName, LPDWORD lpcchValueName,
                           LPDWORD reserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

QUV_EXTERN_C_END

#endif
