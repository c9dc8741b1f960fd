// NPAPI declarations used by the plug-in and by the browser-like NPAPI host (npapihost/).
// Written from the published Netscape Plug-in API ABI for 32-bit Windows:
// entry points use WINAPI (stdcall); every table function uses the default
// (cdecl) convention; structures have their natural alignment, so NPVariant's
// value union starts at offset 8.
#pragma once

#include <stddef.h>
#include <stdint.h>
#if defined(_WIN32)
#include <windows.h>
#else
// The Linux native host compiles the dispatcher over these types and calls
// no plug-in entry point.
#define WINAPI
#endif

extern "C" {

typedef int16_t NPError;
typedef unsigned char NPBool;
typedef char NPUTF8;
typedef char* NPMIMEType;
// An opaque handle from the browser. The same name yields the same pointer, so handles are
// compared by value and can be map keys, as in CKVPTANpObj; the plug-in does not free them.
typedef void* NPIdentifier;

enum : NPError {
    NPERR_NO_ERROR = 0,
    NPERR_GENERIC_ERROR = 1,
    NPERR_INVALID_INSTANCE_ERROR = 2,
    NPERR_INVALID_FUNCTABLE_ERROR = 3,
    NPERR_MODULE_LOAD_FAILED_ERROR = 4,
    NPERR_OUT_OF_MEMORY_ERROR = 5,
    NPERR_INVALID_PLUGIN_ERROR = 6,
    NPERR_INVALID_PLUGIN_DIR_ERROR = 7,
    NPERR_INCOMPATIBLE_VERSION_ERROR = 8,
    NPERR_INVALID_PARAM = 9,
};

// Names what NPP_GetValue is asked for. The numbers are fixed by the ABI, so the jump from 4 to 14
// has to stay.
typedef enum {
    NPPVpluginNameString = 1,
    NPPVpluginDescriptionString = 2,
    NPPVpluginWindowBool = 3,
    NPPVpluginTransparentBool = 4,
    NPPVpluginNeedsXEmbed = 14,
    NPPVpluginScriptableNPObject = 15,
} NPPVariable;

// One per plug-in instance. The browser owns the record and passes its address to the NPP_
// functions, so per-instance state is reached through pdata.
typedef struct _NPP {
    void* pdata;  // plug-in private data
    void* ndata;  // browser private data
} NPP_t;
typedef NPP_t* NPP;

// State an instance may leave in NPP_Destroy and get back in a later NPP_New. The browser frees
// it, so it has to come from NPN_MemAlloc.
typedef struct _NPSavedData {
    int32_t len;
    void* buf;
} NPSavedData;

struct NPWindow;
struct NPStream;
struct NPPrint;

// UTF8Length counts bytes, so a two-byte character adds 2. No terminating NUL is promised;
// NpStrDup makes a terminated copy for code that needs one.
typedef struct _NPString {
    const NPUTF8* UTF8Characters;
    uint32_t UTF8Length;
} NPString;

// Tells which union member of NPVariant is valid. Void is script's undefined and Null its null;
// neither has a value to read.
typedef enum {
    NPVariantType_Void = 0,
    NPVariantType_Null = 1,
    NPVariantType_Bool = 2,
    NPVariantType_Int32 = 3,
    NPVariantType_Double = 4,
    NPVariantType_String = 5,
    NPVariantType_Object = 6,
} NPVariantType;

struct NPObject;
struct NPClass;

// Set type and the matching member together. The tag takes bytes 0 to 3, the double pushes the
// union to the next multiple of 8, and its 8 bytes end the record at 16.
typedef struct _NPVariant {
    NPVariantType type;
    union {
        bool boolValue;
        int32_t intValue;
        double doubleValue;
        NPString stringValue;
        NPObject* objectValue;
    } value;
} NPVariant;

// Supplies the memory for a new object; the browser then fills in _class and a reference count of
// 1.
typedef NPObject* (*NPAllocateFunctionPtr)(NPP npp, NPClass* aClass);
// Runs when the last reference is released.
typedef void (*NPDeallocateFunctionPtr)(NPObject* npobj);
// Runs when the owning instance goes away while script may still hold references; the object must
// stay valid until deallocate.
typedef void (*NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
// args stay the caller's, so text kept beyond the call has to be copied. On true, a string placed
// in result passes to the browser.
typedef bool (*NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                    uint32_t argCount, NPVariant* result);
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args,
                                           uint32_t argCount, NPVariant* result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, NPVariant* result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name,
                                         const NPVariant* value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The callee allocates the identifier array with NPN_MemAlloc, as the browser frees it.
typedef bool (*NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
typedef bool (*NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                       NPVariant* result);

// Version 3 announces that the record reaches as far as construct; with a lower number the browser
// would not look at the last pointer.
#define NP_CLASS_STRUCT_VERSION_CTOR 3

// Order and count are ABI: the browser calls by offset. One 32-bit number and twelve pointers give
// 13 * 4 = 52 bytes, as asserted below.
struct NPClass {
    uint32_t structVersion;
    NPAllocateFunctionPtr allocate;
    NPDeallocateFunctionPtr deallocate;
    NPInvalidateFunctionPtr invalidate;
    NPHasMethodFunctionPtr hasMethod;
    NPInvokeFunctionPtr invoke;
    NPInvokeDefaultFunctionPtr invokeDefault;
    NPHasPropertyFunctionPtr hasProperty;
    NPGetPropertyFunctionPtr getProperty;
    NPSetPropertyFunctionPtr setProperty;
    NPRemovePropertyFunctionPtr removeProperty;
    NPEnumerationFunctionPtr enumerate;
    NPConstructFunctionPtr construct;
};

// The browser reads these two fields through the NPObject* it was given, so nothing may be put
// before or between them; a plug-in's own data goes into a derived class.
struct NPObject {
    NPClass* _class;
    uint32_t referenceCount;
};

// Browser functions. Only the five the plug-in calls, memfree (for its own
// argument copies) and releasevariantvalue (used by hosts) get their full
// types; the other members are listed for the layout only.
typedef void (*NPN_GenericProcPtr)(void);
// Memory that changes hands between plug-in and browser has to come from here, since the two may
// use different heaps.
typedef void* (*NPN_MemAllocProcPtr)(uint32_t size);
typedef void (*NPN_MemFreeProcPtr)(void* ptr);
typedef NPIdentifier (*NPN_GetStringIdentifierProcPtr)(const NPUTF8* name);
// Calls aClass->allocate and returns the object with one reference, which the caller must release.
typedef NPObject* (*NPN_CreateObjectProcPtr)(NPP npp, NPClass* aClass);
typedef NPObject* (*NPN_RetainObjectProcPtr)(NPObject* obj);
typedef void (*NPN_ReleaseObjectProcPtr)(NPObject* obj);
// Frees a string's characters or drops an object's reference, which is why SetStringResult builds
// its text in browser memory.
typedef void (*NPN_ReleaseVariantValueProcPtr)(NPVariant* variant);

// The members of NPNetscapeFuncs after size and version, in ABI order, up to
// urlredirectresponse. X(name, type, copied): copied says whether
// NP_Initialize takes the member into the plug-in's copy of the table.
#define NPN_FUNCTION_MEMBERS(X)                                   \
    X(geturl, NPN_GenericProcPtr, 1)                              \
    X(posturl, NPN_GenericProcPtr, 1)                             \
    X(requestread, NPN_GenericProcPtr, 1)                         \
    X(newstream, NPN_GenericProcPtr, 1)                           \
    X(write, NPN_GenericProcPtr, 1)                               \
    X(destroystream, NPN_GenericProcPtr, 1)                       \
    X(status, NPN_GenericProcPtr, 1)                              \
    X(uagent, NPN_GenericProcPtr, 1)                              \
    X(memalloc, NPN_MemAllocProcPtr, 1)                           \
    X(memfree, NPN_MemFreeProcPtr, 1)                             \
    X(memflush, NPN_GenericProcPtr, 1)                            \
    X(reloadplugins, NPN_GenericProcPtr, 1)                       \
    X(getJavaEnv, NPN_GenericProcPtr, 0)                          \
    X(getJavaPeer, NPN_GenericProcPtr, 0)                         \
    X(geturlnotify, NPN_GenericProcPtr, 1)                        \
    X(posturlnotify, NPN_GenericProcPtr, 1)                       \
    X(getvalue, NPN_GenericProcPtr, 1)                            \
    X(setvalue, NPN_GenericProcPtr, 1)                            \
    X(invalidaterect, NPN_GenericProcPtr, 1)                      \
    X(invalidateregion, NPN_GenericProcPtr, 1)                    \
    X(forceredraw, NPN_GenericProcPtr, 1)                         \
    X(getstringidentifier, NPN_GetStringIdentifierProcPtr, 1)     \
    X(getstringidentifiers, NPN_GenericProcPtr, 1)                \
    X(getintidentifier, NPN_GenericProcPtr, 1)                    \
    X(identifierisstring, NPN_GenericProcPtr, 1)                  \
    X(utf8fromidentifier, NPN_GenericProcPtr, 1)                  \
    X(intfromidentifier, NPN_GenericProcPtr, 1)                   \
    X(createobject, NPN_CreateObjectProcPtr, 1)                   \
    X(retainobject, NPN_RetainObjectProcPtr, 1)                   \
    X(releaseobject, NPN_ReleaseObjectProcPtr, 1)                 \
    X(invoke, NPN_GenericProcPtr, 1)                              \
    X(invokeDefault, NPN_GenericProcPtr, 1)                       \
    X(evaluate, NPN_GenericProcPtr, 1)                            \
    X(getproperty, NPN_GenericProcPtr, 1)                         \
    X(setproperty, NPN_GenericProcPtr, 1)                         \
    X(removeproperty, NPN_GenericProcPtr, 1)                      \
    X(hasproperty, NPN_GenericProcPtr, 1)                         \
    X(hasmethod, NPN_GenericProcPtr, 1)                           \
    X(releasevariantvalue, NPN_ReleaseVariantValueProcPtr, 1)     \
    X(setexception, NPN_GenericProcPtr, 1)                        \
    X(pushpopupsenabledstate, NPN_GenericProcPtr, 0)              \
    X(poppopupsenabledstate, NPN_GenericProcPtr, 0)               \
    X(enumerate, NPN_GenericProcPtr, 0)                           \
    X(pluginthreadasynccall, NPN_GenericProcPtr, 0)               \
    X(construct, NPN_GenericProcPtr, 1)                           \
    X(getvalueforurl, NPN_GenericProcPtr, 0)                      \
    X(setvalueforurl, NPN_GenericProcPtr, 0)                      \
    X(getauthenticationinfo, NPN_GenericProcPtr, 0)               \
    X(scheduletimer, NPN_GenericProcPtr, 0)                       \
    X(unscheduletimer, NPN_GenericProcPtr, 0)                     \
    X(popupcontextmenu, NPN_GenericProcPtr, 0)                    \
    X(convertpoint, NPN_GenericProcPtr, 0)                        \
    X(handleevent, NPN_GenericProcPtr, 0)                         \
    X(unfocusinstance, NPN_GenericProcPtr, 0)                     \
    X(urlredirectresponse, NPN_GenericProcPtr, 0)

// The list expands into one field per row, so this struct and CopyBrowserFuncs follow the same
// order. getstringidentifier starts at 4 + 4 * 21 = 88 and ends at 92, so it is copied from a
// table of size 92 but not from one of 88.
typedef struct _NPNetscapeFuncs {
    uint16_t size;
    uint16_t version;
#define NPN_DECLARE_MEMBER(name, type, copied) type name;
    NPN_FUNCTION_MEMBERS(NPN_DECLARE_MEMBER)
#undef NPN_DECLARE_MEMBER
} NPNetscapeFuncs;

// Has to match the rows of the list; the size assertion below checks 4 + 4 * 55 = 224 bytes.
enum { NPN_FUNCTION_MEMBER_COUNT = 55 };

typedef NPError (*NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc,
                                  char* argn[], char* argv[], NPSavedData* saved);
typedef NPError (*NPP_DestroyProcPtr)(NPP instance, NPSavedData** save);
typedef NPError (*NPP_SetWindowProcPtr)(NPP instance, NPWindow* window);
typedef NPError (*NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream* stream,
                                        NPBool seekable, uint16_t* stype);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP instance, NPStream* stream, int16_t reason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP instance, NPStream* stream, const char* fname);
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP instance, NPStream* stream);
typedef int32_t (*NPP_WriteProcPtr)(NPP instance, NPStream* stream, int32_t offset, int32_t len,
                                    void* buffer);
typedef void (*NPP_PrintProcPtr)(NPP instance, NPPrint* platformPrint);
typedef int16_t (*NPP_HandleEventProcPtr)(NPP instance, void* event);
typedef void (*NPP_URLNotifyProcPtr)(NPP instance, const char* url, int16_t reason,
                                     void* notifyData);
// ret_value points at storage whose type depends on variable, such as an NPObject* for the
// scriptable object. The browser releases that object later, so it needs a reference of its own.
typedef NPError (*NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void* ret_value);
typedef NPError (*NPP_SetValueProcPtr)(NPP instance, int variable, void* value);

// The browser provides this record and NP_GetEntryPoints fills it in; size, version, javaClass and
// the members after setvalue are not written there.
typedef struct _NPPluginFuncs {
    uint16_t size;
    uint16_t version;
    NPP_NewProcPtr newp;
    NPP_DestroyProcPtr destroy;
    NPP_SetWindowProcPtr setwindow;
    NPP_NewStreamProcPtr newstream;
    NPP_DestroyStreamProcPtr destroystream;
    NPP_StreamAsFileProcPtr asfile;
    NPP_WriteReadyProcPtr writeready;
    NPP_WriteProcPtr write;
    NPP_PrintProcPtr print;
    NPP_HandleEventProcPtr event;
    NPP_URLNotifyProcPtr urlnotify;
    // Keeps its place in the table although NP_GetEntryPoints does not set it: without it getvalue
    // would slide from offset 4 + 4 * 12 = 52 to 48.
    void* javaClass;
    NPP_GetValueProcPtr getvalue;
    NPP_SetValueProcPtr setvalue;
    void* gotfocus;
    void* lostfocus;
    void* urlredirectnotify;
    void* clearsitedata;
    void* getsiteswithdata;
    void* didComposite;
} NPPluginFuncs;

// Windows entry points of a plug-in library (WINAPI).
typedef NPError(WINAPI* NP_GetEntryPointsFunc)(NPPluginFuncs* pluginFuncs);
// Works before or after NP_GetEntryPoints, as each creates the table copy when it is absent.
typedef NPError(WINAPI* NP_InitializeFunc)(NPNetscapeFuncs* browserFuncs);
// Comes last: it deletes the table copy, and from then on the NPN_ wrappers find no browser
// function to call.
typedef NPError(WINAPI* NP_ShutdownFunc)(void);

}  // extern "C"

// The 32-bit Windows layouts the plug-in and the browser agree on.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(NPVariant) == 16 && offsetof(NPVariant, value) == 8, "NPVariant layout");
static_assert(sizeof(NPString) == 8, "NPString layout");
static_assert(sizeof(NPObject) == 8, "NPObject layout");
static_assert(sizeof(NPClass) == 52, "NPClass layout");
static_assert(sizeof(NPNetscapeFuncs) == 4 + 4 * NPN_FUNCTION_MEMBER_COUNT, "NPNetscapeFuncs size");
// Swapping two rows keeps the total size, so offsets are checked too. memalloc has 8 members
// before it: 4 + 32 = 36.
static_assert(offsetof(NPNetscapeFuncs, memalloc) == 4 + 4 * 8, "memalloc is the 9th member");
static_assert(offsetof(NPNetscapeFuncs, getstringidentifier) == 4 + 4 * 21, "getstringidentifier");
static_assert(offsetof(NPNetscapeFuncs, createobject) == 4 + 4 * 27, "createobject");
static_assert(offsetof(NPNetscapeFuncs, construct) == 4 + 4 * 44, "construct");
static_assert(offsetof(NPNetscapeFuncs, urlredirectresponse) == 4 + 4 * 54, "urlredirectresponse");
static_assert(offsetof(NPPluginFuncs, getvalue) == 4 + 4 * 12, "NPPluginFuncs getvalue");
static_assert(sizeof(NPPluginFuncs) == 4 + 4 * 20, "NPPluginFuncs size");
#endif
