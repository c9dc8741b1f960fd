// The token service's native tests against a Cryptoki module: a
// configuration file naming the module (QRB_UKEY_MODULE_CONFIG, in a
// folder of the test's own) and, for the virtual key, its control functions
// from the same loaded library.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "token/cryptoki.h"

namespace nativetest {

inline std::string FixtureDir() { return QRB_FIXTURE_DIR; }

// A folder of the test's own, removed with it.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/qrb-native-XXXXXX";
        m_path = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        if (!m_path.empty()) (void)!system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The configuration file the token service reads, naming `module`.
inline std::string WriteModuleConfig(const TempDir& dir, const std::string& text) {
    const std::string config = dir.path() + "/module";
    std::ofstream(config) << text;
    setenv("QRB_UKEY_MODULE_CONFIG", config.c_str(), 1);
    return config;
}

// Bounded waits for what the monitor brings about (it polls every 100 ms).
template <class Condition>
bool WaitUntil(Condition condition, int timeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The virtual key's control functions, from the library the token service
// loads too (dlopen of the same path gives the same library).
struct VirtualKey {
    void* library = nullptr;
    void (*Reset)() = nullptr;
    int (*Describe)(const char*, const char*, int, char*, unsigned long) = nullptr;
    int (*Insert)(unsigned long) = nullptr;
    int (*Remove)(unsigned long) = nullptr;
    int (*SetLatency)(const char*, unsigned long) = nullptr;
    int (*FailCalls)(const char*, unsigned long, unsigned long, unsigned long) = nullptr;
    int (*GetUserPin)(unsigned long, char*, unsigned long) = nullptr;
    int (*LastKeyInitRecord)(unsigned char*, char*, char*, char*, unsigned long) = nullptr;
    unsigned long (*OpenSessionCount)() = nullptr;
    unsigned long (*OverlapCount)() = nullptr;
    void (*SetStrict)(int) = nullptr;

    VirtualKey() {
        library = dlopen(QRB_VKEY_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        Get(Reset, "VK_Reset");
        Get(Describe, "VK_Describe");
        Get(Insert, "VK_InsertToken");
        Get(Remove, "VK_RemoveToken");
        Get(SetLatency, "VK_SetLatency");
        Get(FailCalls, "VK_FailCalls");
        Get(GetUserPin, "VK_GetUserPin");
        Get(LastKeyInitRecord, "VK_LastKeyInitRecord");
        Get(OpenSessionCount, "VK_OpenSessionCount");
        Get(OverlapCount, "VK_OverlapCount");
        Get(SetStrict, "VK_SetStrict");
    }
    // Left loaded: the token service may still hold it at exit.
    template <class F>
    void Get(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(library, name));
    }
    bool ready() const { return library && Reset && Describe && Insert && Remove && SetLatency; }
    void Key(const std::string& text) {
        char error[256] = {};
        const int line = Describe(text.c_str(), FixtureDir().c_str(), 1, error, sizeof(error));
        ASSERT_EQ(line, 0) << "key description line " << line << ": " << error;
    }
};

}  // namespace nativetest
