// The plug-in functions the browser calls for each instance.
#pragma once

#include "plugin/npapi.h"

// Allocated by NPP_New, reached through the instance's pdata and deleted by NPP_Destroy.
struct PluginInstanceData {
    // Kept because the scriptable object is created later, on the first request, and
    // NPN_CreateObject needs the instance.
    NPP npp;
    NPObject* scriptableObject;  // holds one reference while set
};

NPError NPP_New(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                char* argv[], NPSavedData* saved);
NPError NPP_Destroy(NPP instance, NPSavedData** save);
NPError NPP_SetWindow(NPP instance, NPWindow* window);
NPError NPP_NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                      uint16_t* stype);
NPError NPP_DestroyStream(NPP instance, NPStream* stream, int16_t reason);
void NPP_StreamAsFile(NPP instance, NPStream* stream, const char* fname);
int32_t NPP_WriteReady(NPP instance, NPStream* stream);
int32_t NPP_Write(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
void NPP_Print(NPP instance, NPPrint* platformPrint);
int16_t NPP_HandleEvent(NPP instance, void* event);
void NPP_URLNotify(NPP instance, const char* url, int16_t reason, void* notifyData);
// The type behind value depends on variable: const char* for the name and description, NPBool for
// XEmbed, NPObject* for the scriptable object.
NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value);
NPError NPP_SetValue(NPP instance, int variable, void* value);
