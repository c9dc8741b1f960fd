// The host's life between its start and stdin's end, the same on Windows and
// Linux: each frame answered in order (host_answer.h) and written whole; at
// the end the key watch stopped and joined.
#pragma once

#include "bridge/host/frame_reader.h"
#include "bridge/host/frame_writer.h"
#include "bridge/host/host_answer.h"

namespace bridge {

// Until stdin closes (the browser let go). False when the watch is still
// inside a key call: the plug-in must then stay loaded and the process end
// without unloading it.
bool ServeUntilEnd(FrameReader& frames, FrameWriter& out, PluginPort& plugin, CriticalSection& pluginLock,
                   const HelloInfo& hello, KeyWatch& watch);

}  // namespace bridge
