#pragma once

#include "plugin/npapi.h"

// The class record the browser uses to create and call scriptable objects.
extern NPClass g_npClass;
