// libFuzzer target for the host's message path, built natively with
// AddressSanitizer and UBSan by scripts/fuzz-host: the input is what the
// browser writes to the host's stdin, delivered in uneven pieces; every frame
// goes through the reader, the strict JSON reading, the request checks and
// the reply writing, against a stand-in for the plug-in. Checked for each
// frame: one reply, strict JSON itself, within the browsers' limit, with the
// request's id or null, and an error code of the protocol.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/host/answer.h"
#include "bridge/host/json_library.h"
#include "bridge/host/strict_json.h"

namespace {

class PieceSource : public bridge::ByteSource {
public:
    PieceSource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t Read(void* buffer, size_t n) override {
        if (m_pos >= m_size) return 0;
        size_t piece = 1 + (m_pos * 7 + m_size) % 61;
        if (piece > n) piece = n;
        if (piece > m_size - m_pos) piece = m_size - m_pos;
        for (size_t i = 0; i < piece; ++i) static_cast<uint8_t*>(buffer)[i] = m_data[m_pos + i];
        m_pos += piece;
        return piece;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Answers each method with a text made of its arguments, so that whatever
// bytes the request carried come back out through the reply writer.
class EchoPlugin : public bridge::PluginPort {
public:
    explicit EchoPlugin(bool loaded) : m_loaded(loaded) {}
    bool Loaded() const override { return m_loaded; }
    Outcome Call(const std::string& method, const std::vector<bridge::Argument>& args,
                 bridge::ScriptValue* value) override {
        if (args.size() > 3) return Refused;
        if (method == "GetUsbkeyState") {
            value->type = bridge::ScriptValue::Int;
            value->integer = args.empty() ? 0 : args[0].integer;
            return Answered;
        }
        value->type = bridge::ScriptValue::String;
        for (const bridge::Argument& a : args) value->text += a.text;
        return args.size() == 3 ? Unusable : Answered;
    }

private:
    bool m_loaded;
};

void Check(bool condition) {
    if (!condition) abort();
}

void CheckReply(const bridge::Frame& frame, const std::string& reply) {
    Check(!reply.empty() && reply.size() <= bridge::kMaxReply);
    bridge::Json json;
    std::string why;
    Check(bridge::ReadStrictJson(reply, &json, &why));
    Check(json.is_object() && json.contains("id"));
    const bridge::Json& id = json["id"];
    Check(id.is_null() || (id.is_number_integer() && id.get<int64_t>() >= 1 && id.get<int64_t>() <= 2147483647));
    if (frame.kind == bridge::Frame::Message) {
        bridge::Request request;
        const bool ok = bridge::ReadRequest(frame.bytes, &request, &why);
        Check(request.id == (id.is_null() ? 0 : id.get<int32_t>()));
        if (ok) Check(bridge::Json::accept(frame.bytes));  // the library's own strict check agrees
    }
    if (frame.kind == bridge::Frame::TooLarge)
        Check(bridge::PeekRequestId(frame.bytes) == (id.is_null() ? 0 : id.get<int32_t>()));
    if (json.contains("error")) {
        const std::string code = json.value("code", "");
        Check(code == "BAD_REQUEST" || code == "TOO_LARGE" || code == "SCRIPT_ERROR" || code == "PLUGIN_MISSING");
    } else {
        Check(json.contains("type") && json.contains("value"));
    }
}

void Run(const uint8_t* data, size_t size, uint32_t limit, bool loaded) {
    PieceSource source(data, size);
    bridge::FrameReader frames(source, limit);
    EchoPlugin plugin(loaded);
    bridge::HelloInfo hello;
    hello.protocol = "1.0";
    hello.host = "9.2.22.117";
    hello.pluginLoaded = loaded;
    if (!loaded) hello.problem = "absent";
    size_t count = 0;
    for (;;) {
        const bridge::Frame frame = frames.Next();
        if (frame.kind == bridge::Frame::End) break;
        Check(++count <= size / 4);
        CheckReply(frame, bridge::Answer(frame, plugin, hello));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Run(data, size, bridge::kMaxRequest, true);
    Run(data, size, 24, size % 2 == 0);  // a small limit: oversized frames and the id at their start
    return 0;
}
