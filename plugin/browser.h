// The plug-in's copy of the browser's function table and the few browser
// calls the plug-in makes through it. Every call checks that the browser
// supplied the member, so a short or partial table never leads to a jump
// through a null pointer.
#pragma once

#include "plugin/npapi.h"

extern NPNetscapeFuncs* g_browserFuncs;

inline void* NPN_MemAlloc(uint32_t size) {
    return g_browserFuncs && g_browserFuncs->memalloc ? g_browserFuncs->memalloc(size) : nullptr;
}

inline void NPN_MemFree(void* ptr) {
    if (ptr && g_browserFuncs && g_browserFuncs->memfree) g_browserFuncs->memfree(ptr);
}

inline NPIdentifier NPN_GetStringIdentifier(const NPUTF8* name) {
    return g_browserFuncs && g_browserFuncs->getstringidentifier
               ? g_browserFuncs->getstringidentifier(name)
               : nullptr;
}

inline NPObject* NPN_CreateObject(NPP npp, NPClass* aClass) {
    return g_browserFuncs && g_browserFuncs->createobject
               ? g_browserFuncs->createobject(npp, aClass)
               : nullptr;
}

inline NPObject* NPN_RetainObject(NPObject* obj) {
    return g_browserFuncs && g_browserFuncs->retainobject ? g_browserFuncs->retainobject(obj)
                                                          : obj;
}

inline void NPN_ReleaseObject(NPObject* obj) {
    if (g_browserFuncs && g_browserFuncs->releaseobject) g_browserFuncs->releaseobject(obj);
}
