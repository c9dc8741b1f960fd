// The standard function list: every member is set; what the virtual key
// does not implement answers CKR_FUNCTION_NOT_SUPPORTED.
#include <cstring>

#include "vkey/functions.h"

namespace vkey {
namespace {

// cdecl: the caller removes its arguments, so one function without
// parameters serves every unimplemented member.
CK_RV NotSupported() { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_FUNCTION_LIST BuildList() {
    CK_FUNCTION_LIST list;
    std::memset(&list, 0, sizeof(list));
    list.version.major = 2;
    list.version.minor = 40;
    typedef CK_RV (*Generic)();
    const Generic fallback = NotSupported;
    unsigned char* member = reinterpret_cast<unsigned char*>(&list.C_Initialize);
    unsigned char* end = reinterpret_cast<unsigned char*>(&list) + sizeof(list);
    for (; member + sizeof(Generic) <= end; member += sizeof(Generic))
        std::memcpy(member, &fallback, sizeof(Generic));
    list.C_Initialize = Initialize;
    list.C_Finalize = Finalize;
    list.C_GetInfo = GetInfo;
    list.C_GetSlotList = GetSlotList;
    list.C_GetSlotInfo = GetSlotInfo;
    list.C_GetTokenInfo = GetTokenInfo;
    list.C_OpenSession = OpenSession;
    list.C_CloseSession = CloseSession;
    list.C_CloseAllSessions = CloseAllSessions;
    list.C_GetSessionInfo = GetSessionInfo;
    list.C_Login = Login;
    list.C_Logout = Logout;
    list.C_SetPIN = SetPIN;
    list.C_FindObjectsInit = FindObjectsInit;
    list.C_FindObjects = FindObjects;
    list.C_FindObjectsFinal = FindObjectsFinal;
    list.C_GetAttributeValue = GetAttributeValue;
    list.C_GetFunctionList = C_GetFunctionList;
    return list;
}

}  // namespace

bool IsModuleFunction(const std::string& name) {
    static const char* const kNames[] = {
        "C_GetFunctionList", "E_GetAuxFunctionList", "C_Initialize", "C_Finalize", "C_GetInfo",
        "C_GetSlotList", "C_GetSlotInfo", "C_GetTokenInfo", "C_OpenSession", "C_CloseSession",
        "C_CloseAllSessions", "C_GetSessionInfo", "C_Login", "C_Logout", "C_SetPIN",
        "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal", "C_GetAttributeValue",
        "AUX_1", "AUX_3", "AUX_4"};
    for (const char* known : kNames)
        if (name == known) return true;
    return false;
}

}  // namespace vkey

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    static CK_FUNCTION_LIST s_list = vkey::BuildList();
    vkey::CallScope scope("C_GetFunctionList");
    if (scope.fault() != CKR_OK) return scope.fault();
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &s_list;
    return CKR_OK;
}
