/*
 * Answers warm, watch and unwatch here and hands every other frame to Answer. A malformed one of
 * the three is refused before the plug-in is asked. The plug-in lock is taken per branch, since
 * KeyWatch::Start takes it itself.
 */
#include "bridge/host/host_answer.h"

#include "bridge/host/host_request.h"
#include "bridge/host/json_library.h"

namespace bridge {
namespace {

std::string Missing(int32_t id, const HelloInfo& hello) {
    return ErrorReply(id, ErrorCode::PluginMissing,
                      "the plug-in is not loaded: " + (hello.problem.empty() ? "?" : hello.problem));
}

std::string Warm(int32_t id, PluginPort& plugin, CriticalSection& pluginLock) {
    KeyState key;
    // The lock spans ReadKeyState's several calls, so the watch thread's cannot fall between them.
    ScopedLock lock(pluginLock);
    if (!ReadKeyState(plugin, &key)) return ErrorReply(id, ErrorCode::ScriptError, "script error: warm");
    return KeyStateReply(id, "warm", key);
}

std::string Watch(int32_t id, KeyWatch& watch) {
    if (!watch.Available())
        return ErrorReply(id, ErrorCode::Unsupported, "the plug-in cannot report key changes");
    KeyState key;
    // With a watch running, Start just reads the key again, so a repeated watch gets the current
    // state.
    if (!watch.Start(&key)) return ErrorReply(id, ErrorCode::ScriptError, "script error: watch");
    return KeyStateReply(id, "watch", key);
}

std::string Unwatch(int32_t id, KeyWatch& watch) {
    // No plug-in lock here: the watch thread may need it to reach its cancel check while Stop
    // waits.
    if (!watch.Stop()) return ErrorReply(id, ErrorCode::ScriptError, "the watch did not end");
    OrderedJson reply;
    reply["id"] = id;
    reply["type"] = "unwatch";
    reply["value"] = nullptr;
    return reply.dump();
}

}  // namespace

std::string HostAnswer(const Frame& frame, PluginPort& plugin, CriticalSection& pluginLock,
                       const HelloInfo& hello, KeyWatch& watch) {
    int32_t id = 0;
    std::string why;
    const HostRequest kind =
        frame.kind == Frame::Message ? ReadHostRequest(frame.bytes, &id, &why) : HostRequest::None;
    if (kind == HostRequest::None) {
        ScopedLock lock(pluginLock);
        return Answer(frame, plugin, hello);
    }
    if (!why.empty()) return ErrorReply(id, ErrorCode::BadRequest, why);
    // Ahead of the Loaded check, so a watch can be ended without the plug-in.
    if (kind == HostRequest::Unwatch) return Unwatch(id, watch);
    if (!plugin.Loaded()) return Missing(id, hello);
    return kind == HostRequest::Warm ? Warm(id, plugin, pluginLock) : Watch(id, watch);
}

}  // namespace bridge
