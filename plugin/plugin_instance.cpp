// Instance records and the browser's questions about an instance.
#include <new>

#include "plugin/browser.h"
#include "plugin/np_class.h"
#include "plugin/plugin_functions.h"

namespace {
// Static storage, because NPP_GetValue hands out the pointer itself and the browser reads the text
// after the call has returned.
const char kPluginName[] = "NPRuntimeTest";
const char kPluginDescription[] = "NPRuntime scriptability API test plugin";

// Dereferences instance, so callers test it for null first. The result is null once NPP_Destroy
// has run.
PluginInstanceData* DataOf(NPP instance) {
    return static_cast<PluginInstanceData*>(instance->pdata);
}

// Hands the instance's scriptable object to the browser, creating it on the
// first request. The reference returned belongs to the caller.
NPError GetScriptableObject(PluginInstanceData* data, void* value) {
    // If creation fails the field stays null, so the next request tries again.
    if (!data->scriptableObject) data->scriptableObject = NPN_CreateObject(data->npp, &g_npClass);
    NPObject* object = data->scriptableObject;
    // The creating reference stays with the record and each request adds one for its caller: the
    // count is 2 after the first request and 3 after a second if nothing was released.
    if (object) NPN_RetainObject(object);
    *static_cast<NPObject**>(value) = object;
    return object ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
}
}  // namespace

NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    // The nothrow form reports lack of memory as an NPAPI error instead of letting an exception
    // cross into the browser.
    PluginInstanceData* data = new (std::nothrow) PluginInstanceData;
    if (!data) return NPERR_OUT_OF_MEMORY_ERROR;
    data->npp = instance;
    data->scriptableObject = nullptr;
    instance->pdata = data;
    return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    PluginInstanceData* data = DataOf(instance);
    if (!data) return NPERR_NO_ERROR;
    // Gives up only the record's own reference; a page that still holds one keeps the object alive
    // beyond the instance.
    if (data->scriptableObject) {
        NPN_ReleaseObject(data->scriptableObject);
        data->scriptableObject = nullptr;
    }
    delete data;
    // With pdata null, a later NPP_GetValue returns an error instead of reading the deleted
    // record, and a second NPP_Destroy has nothing to free.
    instance->pdata = nullptr;
    return NPERR_NO_ERROR;
}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    PluginInstanceData* data = DataOf(instance);
    if (!data || !value) return NPERR_GENERIC_ERROR;
    switch (variable) {
        case NPPVpluginNameString:
            *static_cast<const char**>(value) = kPluginName;
            return NPERR_NO_ERROR;
        case NPPVpluginDescriptionString:
            *static_cast<const char**>(value) = kPluginDescription;
            return NPERR_NO_ERROR;
        case NPPVpluginNeedsXEmbed:
            *static_cast<NPBool*>(value) = 1;
            return NPERR_NO_ERROR;
        case NPPVpluginScriptableNPObject:
            return GetScriptableObject(data, value);
        // An unsupported variable leaves value unwritten.
        default:
            return NPERR_GENERIC_ERROR;
    }
}

// The plug-in has no window content and takes no stream data, so the remaining entry points accept
// the call and do nothing.
NPError NPP_SetWindow(NPP, NPWindow*) { return NPERR_NO_ERROR; }
NPError NPP_NewStream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t*) { return NPERR_NO_ERROR; }
NPError NPP_DestroyStream(NPP, NPStream*, int16_t) { return NPERR_NO_ERROR; }
void NPP_StreamAsFile(NPP, NPStream*, const char*) {}
// Zero tells the browser that no bytes are wanted now.
int32_t NPP_WriteReady(NPP, NPStream*) { return 0; }
int32_t NPP_Write(NPP, NPStream*, int32_t, int32_t, void*) { return 0; }
void NPP_Print(NPP, NPPrint*) {}
// Zero means the event was not handled.
int16_t NPP_HandleEvent(NPP, void*) { return 0; }
void NPP_URLNotify(NPP, const char*, int16_t, void*) {}
NPError NPP_SetValue(NPP, int, void*) { return NPERR_NO_ERROR; }
