/* vqlogin.h: the C interface of the login library vqlogin.
 *
 * Plain C (C99 or later, and C++). vqlogin keeps the machine's known
 * historian servers (vqlogin.ini, mirrored into vqreg's registry), binds the
 * API library of each process that registers with vqlg_registerapp, and
 * logs users in through one login cache, asking with the login dialog only
 * when no known password serves. What the interface calls a long is 32 bits
 * (int32_t).
 *
 * Text outputs: a buffer with a length that holds the buffer's capacity on
 * entry and the full length of the text on return; the text is cut to the
 * capacity minus one and NUL-terminated, so a returned length that is not
 * below the capacity tells that the text was cut. A capacity below 1 (or a
 * null buffer) receives nothing.
 *
 * Results: 0 success, 1 end of an iteration, the negative codes below, and
 * the results of the bound API functions where they are passed through.
 *   -1 next item asked before a first one     -2 the same password was seeded
 *   -3 server not in the list                 -4 dialog or entry not allocated
 *   -5 server not connected                   -6 server not in the list
 *   -7 no server owns the node id             -8 a text was cut
 *   -9 no read or write access given          -100 API function not bound
 *   -101 owner is not a window, or the login needs the dialog and no owner
 *        was given                            -102 login cancelled, or
 *        another password is seeded           -103 process not registered
 *   -104 login gave no read or write access   -105 user not in the cache
 *   -106 no vqlogin.ini found                 -107 definition cancelled
 *   -108 vqlogin.ini could not be written, or the server name holds a comma
 *        or a control character               -109 VQPC.INI not found
 *   -110 Windows directory not found          -111 neither VQPCSHARE nor
 *        VQHOME set in VQPC.INI               -112 server already listed
 *   -113 server type other than 1000          23 the API library could not be
 *        loaded or lacks one of its functions
 *
 * Owner windows are the handles of vqlogin's dialog layer (or null); any
 * other handle gives -101.
 *
 * Link with -lvqlogin (pkg-config vqlogin; CMake: find_package(vq), target
 * vq::vqlogin).
 */
#ifndef VQLOGIN_H
#define VQLOGIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VQLOGIN_API __attribute__((visibility("default")))
#else
#define VQLOGIN_API
#endif

#if defined(__cplusplus)
#define VQLOGIN_STATIC_ASSERT(c, name) static_assert(c, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VQLOGIN_STATIC_ASSERT(c, name) _Static_assert(c, #name)
#else
#define VQLOGIN_STATIC_ASSERT(c, name) typedef char vqlogin_assert_##name[(c) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An owner window: a handle of vqlogin's dialog layer, or null. */
typedef void* VQLG_HWND;

/* One point exchanged with the client. The layout is that of this (LP64)
 * build: 32-bit Windows had 300 bytes with next at 296; here the pointer
 * takes 8 bytes at 296 and the record 304. Allocate and step by sizeof. */
typedef struct TagRecord {
  char server[32]; /* server name, NUL-terminated */
  int32_t nodeId;  /* the server's node id, -1 when not listed */
  char tag[256];   /* tag name, NUL-terminated */
  int32_t pointNumber;
  struct TagRecord* next; /* next record of a list, null at the end */
} TagRecord;
VQLOGIN_STATIC_ASSERT(offsetof(TagRecord, server) == 0, TagRecord_server);
VQLOGIN_STATIC_ASSERT(offsetof(TagRecord, nodeId) == 32, TagRecord_nodeId);
VQLOGIN_STATIC_ASSERT(offsetof(TagRecord, tag) == 36, TagRecord_tag);
VQLOGIN_STATIC_ASSERT(offsetof(TagRecord, pointNumber) == 292, TagRecord_pointNumber);
VQLOGIN_STATIC_ASSERT(offsetof(TagRecord, next) == 296, TagRecord_next);
VQLOGIN_STATIC_ASSERT(sizeof(TagRecord) == 304, TagRecord_size);

/* One node of a help-topic list (vqlg_registerhelp). 32-bit Windows had 12
 * bytes; here next sits at 8 and the node takes 16. The topics of the
 * dialogs: 1 Login, 2 Connections, 3 Define Connection, 4 Connection
 * Information, 5 Tag Search, 6 Point Attributes. vqlogin copies the list. */
typedef struct HelpTopic {
  int32_t index;          /* topic index */
  int32_t context;        /* help context of the topic */
  struct HelpTopic* next; /* next node, null at the end */
} HelpTopic;
VQLOGIN_STATIC_ASSERT(offsetof(HelpTopic, index) == 0, HelpTopic_index);
VQLOGIN_STATIC_ASSERT(offsetof(HelpTopic, context) == 4, HelpTopic_context);
VQLOGIN_STATIC_ASSERT(offsetof(HelpTopic, next) == 8, HelpTopic_next);
VQLOGIN_STATIC_ASSERT(sizeof(HelpTopic) == 16, HelpTopic_size);

/* Registration: loads the API library by name ("vqapi32"; a name with a
 * directory loads that file) and binds its functions. The library's handle
 * as a non-zero number, 23 when it cannot be loaded or lacks a function, 0
 * when out of memory. An earlier registration of the process is
 * disconnected and released first. */
VQLOGIN_API int32_t vqlg_registerapp(char* apiLibraryName);
/* 1, or 0 when the process was not registered. */
VQLOGIN_API int32_t vqlg_unregisterapp(void);
VQLOGIN_API int32_t vqlg_registerhelp(char* helpFile, HelpTopic* topics);

/* Servers. */
VQLOGIN_API int32_t vqlg_addnewserver(char* server, int32_t type, char* user, int32_t port);
VQLOGIN_API int32_t vqlg_addnewserver2(char* server, int32_t type, char* user, int32_t port);
VQLOGIN_API int32_t vqlg_getavailableserver(char* name, int* len, int32_t* nodeId, int32_t* port, int next);
VQLOGIN_API int32_t vqlg_getconnectedserver(char* name, int* len, int32_t* nodeId, int32_t* port, int next);
VQLOGIN_API int32_t vqlg_getdefserverinfo(char* name, int* len, int32_t* nodeId, int32_t* port);
VQLOGIN_API int32_t vqlg_getnodeid(char* server, int32_t* nodeId);
VQLOGIN_API int32_t vqlg_getservername(int32_t nodeId, char* name, int* len);

/* Logins. vqlg_login has the user before the server. */
VQLOGIN_API int32_t vqlg_login(VQLG_HWND owner, char* user, char* server, char* password, int32_t* access);
VQLOGIN_API int32_t vqlg_logindialog(VQLG_HWND owner, char* server, int* slen, char* user, int* ulen, char* password,
                                     int* plen);
VQLOGIN_API int32_t vqlg_disconnect(void);
VQLOGIN_API int32_t vqlg_disconnectnode(char* server);
VQLOGIN_API int32_t vqlg_setservernode(char* server);
VQLOGIN_API int32_t vqlg_setpassword(char* server, char* user, char* password, int32_t access);
VQLOGIN_API int32_t vqlg_unsetpassword(char* server, char* user);
/* The lengths are 16-bit capacities in and full lengths out. */
VQLOGIN_API int32_t vqlg_odbcloginfo(char* server, char* user, uint16_t* ulen, char* password, uint16_t* plen,
                                     int32_t* access);

/* Dialogs. */
VQLOGIN_API int32_t vqlg_connectdlg(VQLG_HWND owner);
VQLOGIN_API int32_t vqlg_tagsearchdlg(VQLG_HWND owner);
VQLOGIN_API int32_t vqlg_pointattdlg(VQLG_HWND owner, TagRecord* list);
VQLOGIN_API int32_t vqlg_getselectedtag(TagRecord* out, int next);

#ifdef __cplusplus
}

/* The point type of a point through the process's bound API (-103 when the
 * process is not registered). A C++ name. */
VQLOGIN_API int32_t PointType(int32_t pointNumber, char* type);
#endif

#endif /* VQLOGIN_H */
