/*
 * Turns one frame read from the browser into the text of one JSON reply. Answer hands the frame to
 * Reply, which sorts it by kind and passes a message on to AnswerRequest; that parses it, runs the
 * checks that can refuse it, and only then calls the plug-in through PluginPort. Nothing is kept
 * between frames here, so what is known of the key is asked of the plug-in again for each request
 * that needs it.
 */
#include "bridge/host/answer.h"

namespace bridge {
namespace {

bool IsPinTry(const std::string& method) { return method == "VeryfyUserPin" || method == "ChangeUserPin"; }

// The key member goes out only with an answered call; the two error replies drop it. Null means a
// reply without one.
std::string CallReply(const Request& request, PluginPort::Outcome outcome, const ScriptValue& value,
                      const OrderedJson* key) {
    switch (outcome) {
        case PluginPort::Answered: return ValueReply(request.id, value, key);
        case PluginPort::Refused: return ErrorReply(request.id, ErrorCode::ScriptError, "script error: " + request.method);
        case PluginPort::Unusable: break;
    }
    return ErrorReply(request.id, ErrorCode::ScriptError, "unexpected result type from " + request.method);
}

// The key's state: GetUsbkeyState's answer (which also brings the key's
// module in) and what the plug-in reports beside it; module and pin null
// where it reports nothing.
std::string ReportAnswer(const Request& request, PluginPort& plugin) {
    ScriptValue state;
    const PluginPort::Outcome counted = plugin.Call("GetUsbkeyState", {}, &state);
    OrderedJson value;
    // A refused call or a result that is not an integer gives a null keyState, and the report
    // below is still tried.
    value["keyState"] = counted == PluginPort::Answered && state.type == ScriptValue::Int ? OrderedJson(state.integer)
                                                                                            : OrderedJson(nullptr);
    KeyReport report;
    if (plugin.Report(&report)) {
        const OrderedJson key = KeyJson(report);
        // The key's members are copied flat beside keyState, not nested under "key" as in a PIN
        // reply.
        for (const auto& member : key.items()) value[member.key()] = member.value();
        value["pinLength"] = PinLengthJson(report);
    } else {
        value["module"] = nullptr;
        value["pin"] = nullptr;
    }
    return ReportReply(request.id, value);
}

// VeryfyUserPin and ChangeUserPin: refused at once on a locked key; after
// the call, the reply's "key" member says whether the key counted a wrong
// PIN ("wrongPin") and its state now. Without the plug-in's report, the
// reply is the plain one.
std::string PinTryAnswer(const Request& request, PluginPort& plugin) {
    // Taken before the call because WrongPin compares the two reports; afterwards the earlier
    // state could not be recovered.
    KeyReport before;
    const bool reported = plugin.Report(&before);
    if (reported && PinLocked(before)) {
        OrderedJson key = KeyJson(before);
        key["wrongPin"] = false;
        return ErrorReply(request.id, ErrorCode::PinLocked, "the key's PIN is locked", &key);
    }
    ScriptValue value;
    const PluginPort::Outcome outcome = plugin.Call(request.method, request.args, &value);
    KeyReport after;
    // The second report is asked for only when the first succeeded and the call was answered.
    if (!reported || outcome != PluginPort::Answered || !plugin.Report(&after))
        return CallReply(request, outcome, value, nullptr);
    OrderedJson key = KeyJson(after);
    // A false answer alone is not enough: the two reports must also show a wrong PIN, so a call
    // that failed otherwise is not blamed on it.
    key["wrongPin"] = value.type == ScriptValue::Bool && !value.boolean && WrongPin(before, after);
    return CallReply(request, outcome, value, &key);
}

// A call for one key ("serial") runs only while exactly that key ("" no
// key) is present; a plug-in that reports nothing cannot tell, and the call runs.
bool StillTheKey(const Request& request, PluginPort& plugin) {
    KeyReport now;
    if (!plugin.Report(&now)) return true;
    // With two keys present the answer is no, even if one of them has the requested serial.
    if (now.keyCount > 1) return false;
    return (now.keyCount == 1 ? now.serial : std::string()) == request.serial;
}

std::string AnswerRequest(const std::string& bytes, PluginPort& plugin, const HelloInfo& hello) {
    Request request;
    std::string why;
    if (!ReadRequest(bytes, &request, &why)) return ErrorReply(request.id, ErrorCode::BadRequest, why);
    if (request.hello) {
        // A copy, since hello is const. A problem already noted there wins; the key module is
        // asked about only when there is none and the plug-in is loaded.
        HelloInfo now = hello;
        if (now.problem.empty() && plugin.Loaded()) now.problem = plugin.KeyModuleProblem();
        return HelloReply(request.id, now);
    }
    if (!plugin.Loaded())
        return ErrorReply(request.id, ErrorCode::PluginMissing,
                          "the plug-in is not loaded: " + (hello.problem.empty() ? "?" : hello.problem));
    for (const Argument& a : request.args)
        if (a.type == Argument::String && a.text.find('\0') != std::string::npos)
            return ErrorReply(request.id, ErrorCode::ScriptError,
                              "script error: " + request.method + ": a text argument holds U+0000");
    // Stands before the report and PIN branches, so a PIN confirmed for one key is not tried on
    // another.
    if (request.forKey && !StillTheKey(request, plugin))
        return ErrorReply(request.id, ErrorCode::KeyChanged, "the key present is not the one the call was confirmed for");
    if (request.report) return ReportAnswer(request, plugin);
    if (IsPinTry(request.method)) return PinTryAnswer(request, plugin);
    ScriptValue value;
    const PluginPort::Outcome outcome = plugin.Call(request.method, request.args, &value);
    return CallReply(request, outcome, value, nullptr);
}

std::string Reply(const Frame& frame, PluginPort& plugin, const HelloInfo& hello) {
    switch (frame.kind) {
        case Frame::Message: return AnswerRequest(frame.bytes, plugin, hello);
        case Frame::Empty: return ErrorReply(0, ErrorCode::BadRequest, "empty message");
        case Frame::TooLarge:
            // The id is peeked from the frame's bytes, so that the error can still name its
            // request.
            return ErrorReply(PeekRequestId(frame.bytes), ErrorCode::TooLarge,
                              "a request is at most " + std::to_string(kMaxRequest) + " bytes, this one " +
                                  std::to_string(frame.length));
        case Frame::End: break;
    }
    // An End frame has no reply, which the empty string stands for.
    return std::string();
}

}  // namespace

// The size is checked after the request has run, so a TooLarge error here does not mean that the
// call was not made. A reply of exactly kMaxReply bytes still passes.
std::string Answer(const Frame& frame, PluginPort& plugin, const HelloInfo& hello) {
    const std::string reply = Reply(frame, plugin, hello);
    if (reply.size() <= kMaxReply) return reply;
    // Reply returns only text, so the frame is parsed again to recover the id.
    Request request;
    std::string why;
    ReadRequest(frame.bytes, &request, &why);
    return ErrorReply(request.id, ErrorCode::TooLarge, "the answer is larger than the browser takes");
}

}  // namespace bridge
