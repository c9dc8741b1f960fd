// What the host answers to one frame, its own requests (host_request.h)
// taken before the script requests: every call into the plug-in under the
// plug-in lock, which the key watch's thread takes too.
#pragma once

#include <string>

#include "bridge/host/answer.h"
#include "bridge/host/key_watch.h"
#include "token/critical_section.h"

namespace bridge {

std::string HostAnswer(const Frame& frame, PluginPort& plugin, CriticalSection& pluginLock,
                       const HelloInfo& hello, KeyWatch& watch);

}  // namespace bridge
