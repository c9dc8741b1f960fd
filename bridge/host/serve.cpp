/*
 * Answers frames one at a time until the input ends, then stops the watch and returns whether its
 * thread was joined.
 */
#include "bridge/host/serve.h"

namespace bridge {

bool ServeUntilEnd(FrameReader& frames, FrameWriter& out, PluginPort& plugin, CriticalSection& pluginLock,
                   const HelloInfo& hello, KeyWatch& watch) {
    for (;;) {
        const Frame frame = frames.Next();
        if (frame.kind == Frame::End) break;
        out.Send(HostAnswer(frame, plugin, pluginLock, hello, watch));
    }
    return watch.Stop();
}

}  // namespace bridge
