// The three exported entry points and the plug-in's copy of the browser table.
#include <cstddef>
#include <new>

#include "facade/pellomar_win32_impl.h"
#include "plugin/browser.h"
#include "plugin/plugin_functions.h"

NPNetscapeFuncs* g_browserFuncs = nullptr;

namespace {

bool EnsureBrowserFuncs() {
    if (!g_browserFuncs) g_browserFuncs = new (std::nothrow) NPNetscapeFuncs();
    return g_browserFuncs != nullptr;
}

// Copies the members NP_Initialize takes over. A browser whose table is
// shorter than this ABI (its size field says so) gets only the members it
// has; the rest stay zero instead of being read past the end of its table.
void CopyBrowserFuncs(const NPNetscapeFuncs* from, NPNetscapeFuncs* to) {
    to->size = from->size;
    to->version = from->version;
    const size_t available = from->size;
#define NPN_COPY_MEMBER(name, type, copied)                                         \
    if ((copied) && offsetof(NPNetscapeFuncs, name) + sizeof(to->name) <= available) \
        to->name = from->name;
    NPN_FUNCTION_MEMBERS(NPN_COPY_MEMBER)
#undef NPN_COPY_MEMBER
}

}  // namespace

extern "C" NPError WINAPI NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
    if (!pluginFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    if (!EnsureBrowserFuncs()) return NPERR_OUT_OF_MEMORY_ERROR;
    pluginFuncs->newp = NPP_New;
    pluginFuncs->destroy = NPP_Destroy;
    pluginFuncs->setwindow = NPP_SetWindow;
    pluginFuncs->newstream = NPP_NewStream;
    pluginFuncs->destroystream = NPP_DestroyStream;
    pluginFuncs->asfile = NPP_StreamAsFile;
    pluginFuncs->writeready = NPP_WriteReady;
    pluginFuncs->write = NPP_Write;
    pluginFuncs->print = NPP_Print;
    pluginFuncs->event = NPP_HandleEvent;
    pluginFuncs->urlnotify = NPP_URLNotify;
    pluginFuncs->getvalue = NPP_GetValue;
    pluginFuncs->setvalue = NPP_SetValue;
    return NPERR_NO_ERROR;
}

extern "C" NPError WINAPI NP_Initialize(NPNetscapeFuncs* browserFuncs) {
    if (!browserFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    if (!EnsureBrowserFuncs()) return NPERR_OUT_OF_MEMORY_ERROR;
    CopyBrowserFuncs(browserFuncs, g_browserFuncs);
    return NPERR_NO_ERROR;
}

extern "C" NPError WINAPI NP_Shutdown(void) {
    CPellomarWin32Impl::OnPluginShutdown();
    delete g_browserFuncs;
    g_browserFuncs = nullptr;
    return NPERR_NO_ERROR;
}
