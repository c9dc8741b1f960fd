// The key description format: one setting per line, `#` starts a comment.
//
//   include FILE            reads another description (paths relative to it)
//   slots N                 number of slots (grows to fit the tokens)
//   session-limit N         open sessions allowed per token
//   init-text TEXT          text auxiliary entry 1 expects in the record
//   latency FUNCTION MS     every call of FUNCTION (C_FindObjects, AUX_4...)
//                           takes MS milliseconds more (0: none), as VK_SetLatency
//   token SLOT              starts a token; the lines below describe it
//   objects SLOT            the lines below add to the token already in SLOT
//     present yes|no        plugged in when the module starts (default yes)
//     serial TEXT           CK_TOKEN_INFO serialNumber (16 bytes, blank padded)
//     label TEXT            CK_TOKEN_INFO label (32 bytes, blank padded)
//     pin TEXT              user PIN
//     so-pin TEXT
//     firmware MAJOR.MINOR
//     memory TOTALPUB FREEPUB TOTALPRIV FREEPRIV
//     info3 N               byte 3 of auxiliary entry 3's record
//     pin-tries N           wrong user PINs before the PIN locks
//     pin-tries-left N      tries left now (0: locked; below N: count low)
//     certificate FILE [id=HEX] [label=TEXT]
//     public-key id=HEX modulus=FILE [label=TEXT]
//     private-key id=HEX [label=TEXT]
//
// TEXT is a word, or "quoted" with \" \\ and \xNN escapes. FILE is a path
// relative to the description's folder, or hex:BYTES. A modulus file holds
// hexadecimal digits, optionally after "Modulus=" (openssl x509 -modulus).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "vkey/model.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vkey {
namespace {

bool SplitWords(const std::string& line, std::vector<std::string>* words) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::string word;
        bool quoted = false;
        while (i < line.size() && (quoted || !isspace(static_cast<unsigned char>(line[i])))) {
            char c = line[i++];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '\\' && quoted && i < line.size()) {
                char e = line[i++];
                if (e == 'x' && i + 2 <= line.size()) {
                    word += static_cast<char>(strtoul(line.substr(i, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    word += e;
                }
            } else {
                word += c;
            }
        }
        if (quoted) return false;
        words->push_back(word);
    }
    return true;
}

bool ParseHex(const std::string& text, Bytes* out) {
    std::string digits;
    size_t start = text.find('=');
    for (size_t i = start == std::string::npos ? 0 : start + 1; i < text.size(); ++i)
        if (isxdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
    if (digits.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < digits.size(); i += 2)
        out->push_back(static_cast<unsigned char>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return true;
}

bool ReadFile(const std::string& path, Bytes* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    unsigned char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out->insert(out->end(), buffer, buffer + n);
    fclose(f);
    return true;
}

// FILE argument: hex:BYTES or a path relative to baseDir.
bool LoadBytes(const std::string& arg, const std::string& baseDir, bool hexFile, Bytes* out) {
    if (arg.compare(0, 4, "hex:") == 0) return ParseHex(arg.substr(4), out);
    std::string path = arg;
    const bool absolute = !arg.empty() && (arg[0] == '/' || arg[0] == '\\' ||
                                           (arg.size() > 1 && arg[1] == ':'));
    if (!absolute && !baseDir.empty()) path = baseDir + "/" + arg;
    if (!hexFile) return ReadFile(path, out);
    Bytes text;
    if (!ReadFile(path, &text)) return false;
    return ParseHex(std::string(text.begin(), text.end()), out);
}

std::map<std::string, std::string> Options(const std::vector<std::string>& words, size_t from) {
    std::map<std::string, std::string> options;
    for (size_t i = from; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        if (eq != std::string::npos) options[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    return options;
}

bool Number(const std::string& text, CK_ULONG* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    if (*end) return false;
    *out = v;
    return true;
}

class Parser {
public:
    Parser(State& s, const std::string& baseDir) : m_s(s), m_baseDir(baseDir) {}

    bool Line(const std::vector<std::string>& w, std::string* error) {
        const std::string& key = w[0];
        CK_ULONG n = 0;
        if (key == "slots") {
            if (w.size() != 2 || !Number(w[1], &n) || n > 64) return Fail(error, "slots N");
            if (m_s.slots.size() < n) m_s.slots.resize(n);
            return true;
        }
        if (key == "session-limit") {
            if (w.size() != 2 || !Number(w[1], &n)) return Fail(error, "session-limit N");
            m_s.sessionLimit = n;
            return true;
        }
        if (key == "init-text") {
            if (w.size() != 2) return Fail(error, "init-text TEXT");
            m_s.expectedInitText = w[1];
            return true;
        }
        if (key == "latency") return Latency(w, error);
        if (key == "include") {
            if (w.size() != 2) return Fail(error, "include FILE");
            return Include(w[1], error);
        }
        if (key == "token") {
            if (w.size() != 2 || !Number(w[1], &n) || n > 63) return Fail(error, "token SLOT");
            if (m_s.slots.size() <= n) m_s.slots.resize(n + 1);
            m_slot = &m_s.slots[n];
            m_slot->hasToken = true;
            m_slot->present = true;
            m_slot->token = Token();
            return true;
        }
        if (key == "objects") {
            if (w.size() != 2 || !Number(w[1], &n) || n >= m_s.slots.size() || !m_s.slots[n].hasToken)
                return Fail(error, "objects SLOT of a described token");
            m_slot = &m_s.slots[n];
            return true;
        }
        if (!m_slot) return Fail(error, "a token line before any 'token SLOT'");
        return TokenLine(w, error);
    }

private:
    bool Include(const std::string& file, std::string* error);

    bool Latency(const std::vector<std::string>& w, std::string* error) {
        CK_ULONG ms = 0;
        if (w.size() != 3) return Fail(error, "latency FUNCTION MS");
        if (!IsModuleFunction(w[1])) {
            *error = "latency: the module has no function '" + w[1] + "'";
            return false;
        }
        if (!Number(w[2], &ms) || ms > kMaxLatencyMs) {
            *error = "expected latency FUNCTION MS (MS 0 to " + std::to_string(kMaxLatencyMs) + ")";
            return false;
        }
        if (ms)
            m_s.latencyMs[w[1]] = static_cast<unsigned>(ms);
        else
            m_s.latencyMs.erase(w[1]);
        return true;
    }

    bool Fail(std::string* error, const char* what) {
        *error = std::string("expected ") + what;
        return false;
    }

    bool TokenLine(const std::vector<std::string>& w, std::string* error) {
        Token& t = m_slot->token;
        const std::string& key = w[0];
        CK_ULONG n = 0;
        if (key == "present") {
            if (w.size() != 2 || (w[1] != "yes" && w[1] != "no")) return Fail(error, "present yes|no");
            m_slot->present = w[1] == "yes";
        } else if (key == "serial" || key == "label" || key == "pin" || key == "so-pin") {
            if (w.size() != 2) return Fail(error, "one text");
            const size_t limit = key == "serial" ? 16 : key == "label" ? 32 : 255;
            if (w[1].size() > limit) return Fail(error, "a shorter text");
            (key == "serial" ? t.serial : key == "label" ? t.label : key == "pin" ? t.userPin : t.soPin) = w[1];
        } else if (key == "firmware") {
            unsigned major = 0, minor = 0;
            if (w.size() != 2 || sscanf(w[1].c_str(), "%u.%u", &major, &minor) != 2 || major > 255 ||
                minor > 255)
                return Fail(error, "firmware MAJOR.MINOR");
            t.firmwareMajor = static_cast<unsigned char>(major);
            t.firmwareMinor = static_cast<unsigned char>(minor);
        } else if (key == "memory") {
            CK_ULONG v[4];
            if (w.size() != 5) return Fail(error, "memory TOTALPUB FREEPUB TOTALPRIV FREEPRIV");
            for (int i = 0; i < 4; ++i)
                if (!Number(w[i + 1], &v[i])) return Fail(error, "four numbers");
            t.totalPublic = v[0], t.freePublic = v[1], t.totalPrivate = v[2], t.freePrivate = v[3];
        } else if (key == "info3") {
            if (w.size() != 2 || !Number(w[1], &n) || n > 255) return Fail(error, "info3 0..255");
            t.info3 = static_cast<unsigned char>(n);
        } else if (key == "pin-tries") {
            if (w.size() != 2 || !Number(w[1], &n) || n == 0) return Fail(error, "pin-tries N");
            t.maxPinTries = t.pinTriesLeft = n;
        } else if (key == "pin-tries-left") {
            if (w.size() != 2 || !Number(w[1], &n) || n > t.maxPinTries)
                return Fail(error, "pin-tries-left N (at most pin-tries)");
            t.pinTriesLeft = n;
        } else {
            return ObjectLine(w, error);
        }
        return true;
    }

    bool ObjectLine(const std::vector<std::string>& w, std::string* error) {
        Token& t = m_slot->token;
        const std::string& key = w[0];
        auto options = Options(w, 1);
        Bytes id;
        if (options.count("id") && !ParseHex(options["id"], &id)) return Fail(error, "id=HEX");
        const std::string label = options["label"];
        if (key == "certificate") {
            Bytes der;
            if (w.size() < 2 || w[1].find('=') != std::string::npos ||
                !LoadBytes(w[1], m_baseDir, false, &der))
                return Fail(error, "certificate FILE (a readable file)");
            t.objects.push_back(MakeCertificate(der, id, label));
        } else if (key == "public-key") {
            Bytes modulus;
            if (!options.count("modulus") || !LoadBytes(options["modulus"], m_baseDir, true, &modulus))
                return Fail(error, "public-key id=HEX modulus=FILE");
            t.objects.push_back(MakePublicKey(id, modulus, label));
        } else if (key == "private-key") {
            t.objects.push_back(MakePrivateKey(id, label));
        } else {
            *error = "unknown setting '" + key + "'";
            return false;
        }
        return true;
    }

    State& m_s;
    std::string m_baseDir;
    Slot* m_slot = nullptr;
    static int m_depth;
};
int Parser::m_depth = 0;

int ParseText(State& s, const std::string& text, const std::string& baseDir, std::string* error);

bool Parser::Include(const std::string& file, std::string* error) {
    struct Depth {
        Depth() { ++m_depth; }
        ~Depth() { --m_depth; }
    } depth;
    if (m_depth > 4) return Fail(error, "includes nested at most four deep");
    Bytes text;
    if (!LoadBytes(file, m_baseDir, false, &text)) return Fail(error, "a readable include file");
    std::string path = file;
    const bool absolute = !file.empty() && (file[0] == '/' || file[0] == '\\' ||
                                            (file.size() > 1 && file[1] == ':'));
    if (!absolute) path = m_baseDir + "/" + file;
    const size_t slash = path.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string inner;
    const int line = ParseText(m_s, std::string(text.begin(), text.end()), dir, &inner);
    if (line) *error = file + " line " + std::to_string(line) + ": " + inner;
    return line == 0;
}

std::string ModuleDir() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ModuleDir), &self);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(self, path, MAX_PATH);
#else
    Dl_info info = {};
    dladdr(reinterpret_cast<void*>(&ModuleDir), &info);
    std::string path = info.dli_fname ? info.dli_fname : "";
#endif
    std::string p(path);
    size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

}  // namespace

namespace {
int ParseText(State& s, const std::string& text, const std::string& baseDir, std::string* error) {
    Parser parser(s, baseDir);
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> words;
        if (!SplitWords(line, &words)) {
            *error = "unterminated quote";
            return number;
        }
        if (words.empty()) continue;
        if (!parser.Line(words, error)) return number;
    }
    return 0;
}
}  // namespace

int ParseDescriptionLocked(State& s, const std::string& text, const std::string& baseDir,
                           bool replaceAll, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    if (replaceAll) {
        s.slots.clear();
        s.sessions.clear();
        s.events.clear();
    }
    const int line = ParseText(s, text, baseDir, error);
    s.configured = true;
    return line;
}

int LoadDescriptionFileLocked(State& s, const std::string& path, std::string* error) {
    Bytes text;
    if (!ReadFile(path, &text)) {
        *error = path + ": not readable";
        return -1;
    }
    const size_t slash = path.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    // Read into a module of its own first, so that a bad line leaves no half
    // key behind (a serial cut short, the certificates after it missing).
    // The file read whole decides the latencies too: a function it names
    // none for answers at once, whatever an earlier file said.
    State scratch;
    std::string why;
    const int line = ParseDescriptionLocked(scratch, std::string(text.begin(), text.end()), dir,
                                            true, &why);
    if (line) {
        *error = path + ":" + std::to_string(line) + ": " + why;
        return line;
    }
    s.slots = scratch.slots;
    s.sessionLimit = scratch.sessionLimit;
    s.expectedInitText = scratch.expectedInitText;
    s.latencyMs = scratch.latencyMs;
    s.sessions.clear();
    s.events.clear();
    s.configured = true;
    return 0;
}

bool LoadDefaultDescriptionLocked(State& s) {
    const char* setting = getenv("QRB_VKEY_FILE");
    const std::string path = setting && *setting ? setting : ModuleDir() + "/QRBankHalvorkey7K.key";
    std::string why;
    const int line = LoadDescriptionFileLocked(s, path, &why);
    s.keyFileLine = line;
    s.keyFileProblem = why;
    if (line) {
        s.slots.clear();
        s.sessions.clear();
        s.events.clear();
    }
    return line == 0;
}

}  // namespace vkey
