/*
 * Turns one frame into at most one reply: Answer calls Reply, which passes a whole message to
 * AnswerRequest and handles the other kinds itself, then holds the result to kMaxReply.
 * AnswerRequest parses the request and either reports on the host or calls the plug-in through
 * PluginPort. Nothing is kept between frames.
 */
#include "bridge/host/answer.h"

namespace bridge {
namespace {

std::string AnswerRequest(const std::string& bytes, PluginPort& plugin, const HelloInfo& hello) {
    Request request;
    std::string why;
    if (!ReadRequest(bytes, &request, &why)) return ErrorReply(request.id, ErrorCode::BadRequest, why);
    // Handled before the Loaded check, so a page still gets an answer, with the problem in it,
    // when the plug-in is missing.
    if (request.hello) {
        HelloInfo now = hello;
        if (now.problem.empty() && plugin.Loaded()) now.problem = plugin.KeyModuleProblem();
        return HelloReply(request.id, now);
    }
    if (!plugin.Loaded())
        return ErrorReply(request.id, ErrorCode::PluginMissing,
                          "the plug-in is not loaded: " + (hello.problem.empty() ? "?" : hello.problem));
    ScriptValue value;
    switch (plugin.Call(request.method, request.args, &value)) {
        case PluginPort::Answered: return ValueReply(request.id, value);
        case PluginPort::Refused: return ErrorReply(request.id, ErrorCode::ScriptError, "script error: " + request.method);
        case PluginPort::Unusable: break;
    }
    return ErrorReply(request.id, ErrorCode::ScriptError, "unexpected result type from " + request.method);
}

std::string Reply(const Frame& frame, PluginPort& plugin, const HelloInfo& hello) {
    switch (frame.kind) {
        case Frame::Message: return AnswerRequest(frame.bytes, plugin, hello);
        case Frame::Empty: return ErrorReply(0, ErrorCode::BadRequest, "empty message");
        case Frame::TooLarge:
            // Only the start of the JSON was kept, so the id is peeked from it instead of parsing
            // the whole request.
            return ErrorReply(PeekRequestId(frame.bytes), ErrorCode::TooLarge,
                              "a request is at most " + std::to_string(kMaxRequest) + " bytes, this one " +
                                  std::to_string(frame.length));
        case Frame::End: break;
    }
    return std::string();
}

}  // namespace

std::string Answer(const Frame& frame, PluginPort& plugin, const HelloInfo& hello) {
    const std::string reply = Reply(frame, plugin, hello);
    // Exactly 1048576 bytes still pass; one more and a short error carrying the request's id
    // replaces the reply.
    if (reply.size() <= kMaxReply) return reply;
    Request request;
    std::string why;
    ReadRequest(frame.bytes, &request, &why);
    return ErrorReply(request.id, ErrorCode::TooLarge, "the answer is larger than the browser takes");
}

}  // namespace bridge
