// Native messaging host: brings the plug-in's twelve methods to a browser
// extension. Speaks the native messaging protocol on stdin and stdout (a
// 32-bit little-endian length, then UTF-8 JSON), loads npTVAPIForQRBank.dll
// as a browser does, keeps one instance and its scriptable object, and
// answers each request in order, on one thread:
//   {"id": n, "method": "GetUsbkeySN", "args": [...]}
//   -> {"id": n, "type": "string"|"int"|"bool", "value": ...}
//   -> {"id": n, "error": "..."}            when the call fails
// It ends when stdin closes, unloading the plug-in.
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bridge/host/json.h"
#include "testhost/page.h"

using namespace testhost;

namespace {

const uint32_t kMaxRequest = 64u << 20;  // the protocol's limit towards the host
const uint32_t kMaxReply = 1u << 20;     // and towards the browser

bool ReadExactly(void* buffer, size_t n) {
    char* p = static_cast<char*>(buffer);
    while (n) {
        const size_t got = fread(p, 1, n, stdin);
        if (got == 0) return false;
        p += got;
        n -= got;
    }
    return true;
}

void Send(const std::string& json) {
    std::string message = json;
    if (message.size() > kMaxReply) message = "{\"error\":\"reply too large\"}";
    const uint32_t length = static_cast<uint32_t>(message.size());
    fwrite(&length, 4, 1, stdout);
    fwrite(message.data(), 1, message.size(), stdout);
    fflush(stdout);
}

std::string IdPart(const JsonValue* id) {
    if (!id) return "";
    if (id->type == JsonValue::Number) return "\"id\":" + JsonNumber(id->number) + ",";
    if (id->type == JsonValue::String) return "\"id\":" + JsonQuote(id->text) + ",";
    return "";
}

void SendError(const JsonValue* id, const std::string& what) {
    Send("{" + IdPart(id) + "\"error\":" + JsonQuote(what) + "}");
}

// Script values for the JSON arguments; false for an argument no script
// value stands for (arrays, objects).
bool ToVariants(const JsonValue& args, std::vector<std::string>* texts, std::vector<NPVariant>* out) {
    texts->reserve(args.items.size());  // the variants point into these
    for (const JsonValue& a : args.items) {
        switch (a.type) {
            case JsonValue::Null: out->push_back(NullValue()); break;
            case JsonValue::Bool: out->push_back(BoolValue(a.boolean)); break;
            case JsonValue::Number:
                if (a.number == static_cast<int32_t>(a.number))
                    out->push_back(IntValue(static_cast<int32_t>(a.number)));
                else
                    out->push_back(DoubleValue(a.number));
                break;
            case JsonValue::String:
                texts->push_back(a.text);
                out->push_back(StringValue(texts->back()));
                break;
            default: return false;
        }
    }
    return true;
}

std::string ValueJson(const NPVariant& v) {
    switch (v.type) {
        case NPVariantType_Int32:
            return "\"type\":\"int\",\"value\":" + std::to_string(v.value.intValue);
        case NPVariantType_Bool:
            return std::string("\"type\":\"bool\",\"value\":") + (v.value.boolValue ? "true" : "false");
        case NPVariantType_String: {
            const NPString& s = v.value.stringValue;
            return "\"type\":\"string\",\"value\":" +
                   JsonQuote(s.UTF8Characters ? std::string(s.UTF8Characters, s.UTF8Length) : "");
        }
        default:
            return "";
    }
}

void Answer(NPObject* object, const std::string& message) {
    JsonValue request;
    if (!ParseJson(message, &request) || request.type != JsonValue::Object) {
        SendError(nullptr, "invalid JSON");
        return;
    }
    const JsonValue* id = request.Member("id");
    const JsonValue* method = request.Member("method");
    const JsonValue* args = request.Member("args");
    if (!method || method->type != JsonValue::String) return SendError(id, "no method");
    if (args && args->type != JsonValue::Array) return SendError(id, "args is not an array");
    std::vector<std::string> texts;
    std::vector<NPVariant> variants;
    if (args && !ToVariants(*args, &texts, &variants)) return SendError(id, "wrong argument types");
    if (!object) return SendError(id, "the plug-in is not available");
    CallResult result = Invoke(object, method->text.c_str(), variants);
    if (!result.ok) return SendError(id, "script error: " + method->text);
    const std::string value = ValueJson(result.value);
    result.Release();
    if (value.empty()) return SendError(id, "unexpected result type");
    Send("{" + IdPart(id) + value + "}");
}

}  // namespace

int wmain() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    OpenPage page;
    NPObject* object = page.Open() ? page.object : nullptr;
    int code = 0;
    for (;;) {
        uint32_t length = 0;
        if (!ReadExactly(&length, 4)) break;  // stdin closed: the browser let go
        if (length == 0) {
            SendError(nullptr, "empty message");
            continue;
        }
        if (length > kMaxRequest) {
            // The rest of the stream cannot be framed any more: end cleanly.
            SendError(nullptr, "message too large");
            code = 1;
            break;
        }
        std::string message(length, '\0');
        if (!ReadExactly(&message[0], length)) break;
        Answer(object, message);
    }
    page.Close();
    return code;
}
