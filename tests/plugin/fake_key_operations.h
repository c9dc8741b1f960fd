// A key-operation object that records what the dispatcher passed and answers
// what the test set.
#pragma once

#include <string>
#include <vector>

#include "facade/xplugin_imp.h"

// Answers the dispatcher's key operations from preset fields, so its tests need no key. A test
// sets count, text and answer, makes a call and then reads calls. Each override goes through
// Record, directly or by way of Text, and so leaves exactly one entry, in call order. Number
// outputs other than the one of GetUsbkeyState are left as the caller had them.
struct RecordedCall {
    std::string op;
    std::vector<std::string> texts;  // "<null>" for a null pointer
    // Stays -99 when the operation has no kind to pass, so a kind the dispatcher did pass, 0
    // included, stands out.
    int kind = -99;
};

class FakeKeyOperations : public CXpluginImp {
public:
    uint32_t count = 0;
    std::wstring text;
    int answer = 0;
    std::vector<RecordedCall> calls;

    int GetModuleLoaded(uint32_t*) override { return Record("GetModuleLoaded"); }
    int GetPlatformReady(uint32_t*) override { return Record("GetPlatformReady"); }
    int CheckInstallation(int32_t*) override { return Record("CheckInstallation"); }
    // The count is stored even when answer is a failure code, so a test can see what the
    // dispatcher does with a filled number beside a failure.
    int GetUsbkeyState(uint32_t* c) override {
        *c = count;
        return Record("GetUsbkeyState");
    }
    int GetUsbkeySN(std::wstring& t) override { return Text("GetUsbkeySN", t); }
    int GetUsbkeyCertList(std::wstring& t) override { return Text("GetUsbkeyCertList", t); }
    int GetUsbkeyInfoBySN(const char* s, int32_t*) override {
        return Record("GetUsbkeyInfoBySN", {s});
    }
    int GetModuleStatus(uint32_t*) override { return Record("GetModuleStatus"); }
    int KeyInit(const char* pin) override { return Record("KeyInit", {pin}); }
    int ChangeUserPin(const char* o, const char* n) override {
        return Record("ChangeUserPin", {o, n});
    }
    int GetCertNameList(std::wstring& t) override { return Text("GetCertNameList", t); }
    int VerifyUserPinByCertName(const char* c, const char* p) override {
        return Record("VerifyUserPinByCertName", {c, p});
    }
    int GetCertCount(uint32_t*) override { return Record("GetCertCount"); }
    int GetCertEndDateBySN(const char* s, std::wstring& t) override {
        Record("GetCertEndDateBySN", {s});
        return 0;
    }
    int GetCertDN(std::wstring& t, int k) override { return Text("GetCertDN", t, k); }
    int GetCertEndDate(std::wstring& t, int k) override { return Text("GetCertEndDate", t, k); }
    int GetCertBeginDate(std::wstring& t, int k) override {
        return Text("GetCertBeginDate", t, k);
    }
    int ChangeUserPinByCertName(const char* c, const char* o, const char* n) override {
        return Record("ChangeUserPinByCertName", {c, o, n});
    }
    int GetUsbkeyInfoByCertName(const char* c, int32_t*) override {
        return Record("GetUsbkeyInfoByCertName", {c});
    }
    int LoginByCertName(const char* c, const char* p) override {
        return Record("LoginByCertName", {c, p});
    }
    int HasCert(const char* t, int32_t*) override { return Record("HasCert", {t}); }
    int GetCertSn(std::wstring& t, int k) override { return Text("GetCertSn", t, k); }
    int VeryfyUserPin(const char* pin) override { return Record("VeryfyUserPin", {pin}); }
    int GetMiddlewareVersion(std::wstring& t) override { return Text("GetMiddlewareVersion", t); }
    int GetPluginVersion(std::wstring& t) override { return Text("GetPluginVersion", t); }
    int GetMacAddress(std::wstring& t) override { return Text("GetMacAddress", t); }
    int Uninst() override { return Record("Uninst"); }

private:
    // Copies the texts during the call, so the record does not depend on the caller's buffers
    // afterwards. Building a std::string from a null pointer is undefined, hence the marker:
    // ChangeUserPin(nullptr, "1") records texts {"<null>", "1"} and kind -99.
    int Record(const char* op, std::vector<const char*> texts = {}, int kind = -99) {
        RecordedCall call;
        call.op = op;
        for (const char* t : texts) call.texts.push_back(t ? t : "<null>");
        call.kind = kind;
        calls.push_back(call);
        return answer;
    }
    // Fills the output whatever answer says, then records the kind but no texts.
    int Text(const char* op, std::wstring& t, int kind = -99) {
        t = text;
        return Record(op, {}, kind);
    }
};
