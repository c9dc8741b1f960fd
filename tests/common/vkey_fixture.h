// Helpers for tests against the virtual key: the module is linked in (so it
// is loaded from the test's folder before anything else asks for it by bare
// name) and its function tables are taken from its exports.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "token/cryptoki.h"
#include "vkey/vkey_control.h"

namespace vkeytest {

// Folder of the certificate fixtures, with a trailing slash.
inline std::string FixtureDir() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path);
    return dir.substr(0, dir.find_last_of("\\/") + 1) + "fixtures";
}

// Replaces every slot with the tokens `text` describes (paths relative to the
// fixtures). Fails the test on a description error.
inline void Describe(const std::string& text) {
    char error[256] = {};
    const int line = VK_Describe(text.c_str(), FixtureDir().c_str(), 1, error, sizeof(error));
    ASSERT_EQ(line, 0) << "key description line " << line << ": " << error;
}

inline CK_FUNCTION_LIST* Functions() {
    CK_FUNCTION_LIST* list = nullptr;
    EXPECT_EQ(C_GetFunctionList(&list), CKR_OK);
    return list;
}

inline AUX_FUNCTION_LIST* AuxFunctions() {
    AUX_FUNCTION_LIST* list = nullptr;
    EXPECT_EQ(E_GetAuxFunctionList(&list), CKR_OK);
    return list;
}

// The subject the fixtures made for "Test User" (C=CN, O=Test Org,
// CN=Test User) carry, as CertNameToStrW writes it in reverse order: the
// text Windows gives, or the ones Wine gives (Wine quotes some values that
// contain a space). Fixtures without blanks (nospace.der) come out the same
// on both and are compared exactly.
inline std::vector<std::wstring> TestUserSubjects() {
    return {L"CN=Test User, O=Test Org, C=CN", L"CN=\"Test User\", O=Test Org, C=CN",
            L"CN=\"Test User\", O=\"Test Org\", C=CN"};
}

inline bool IsTestUserSubject(const std::wstring& text) {
    for (const std::wstring& form : TestUserSubjects())
        if (text == form) return true;
    return false;
}

// A token with a certificate of each kind the plug-in tells apart.
inline const char* DemoLikeToken() {
    return "token 0\n"
           "serial SN0001\n"
           "label \"Test Key\"\n"
           "pin 123456\n"
           "firmware 3.4\n"
           "memory 1000 900 2000 1800\n"
           "info3 42\n"
           "pin-tries 3\n"
           "certificate sm2-sign.der id=11\n"
           "certificate rsa2048.der id=21 label=\"RSA 2048\"\n"
           "public-key id=21 modulus=rsa2048.modulus\n"
           "private-key id=21 label=secret\n";
}

}  // namespace vkeytest
