// Object search and attribute reads. Private objects exist for a session
// only while the user is logged in.
#include <cstring>

#include "vkey/functions.h"

namespace vkey {
namespace {

// Finds a token's objects by attribute and reads their attributes. A search runs through
// FindObjectsInit, then FindObjects as often as needed, then FindObjectsFinal, with its results
// and position kept in the session's FindState. The handles it yields go to GetAttributeValue,
// which needs no active search. Matches compares an object with the template, byte for byte; an
// empty template matches any object.
bool Matches(const Object& o, const CK_ATTRIBUTE* templ, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        auto it = o.attributes.find(templ[i].type);
        if (it == o.attributes.end()) return false;
        // Equal lengths must be established first, or the memcmp below could read past the stored
        // value.
        if (it->second.size() != templ[i].ulValueLen) return false;
        if (templ[i].ulValueLen &&
            std::memcmp(it->second.data(), templ[i].pValue, templ[i].ulValueLen) != 0)
            return false;
    }
    return true;
}

}  // namespace

CK_RV FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE* templ, CK_ULONG count) {
    VK_ENTER("C_FindObjectsInit");
    Session* session = nullptr;
    Token* token = nullptr;
    CK_RV rv = SessionLocked(s, h, &session, &token);
    if (rv != CKR_OK) return rv;
    if (count && !templ) return CKR_ARGUMENTS_BAD;
    // Matches dereferences these pointers, so a null value with a nonzero length has to be refused
    // beforehand.
    for (CK_ULONG i = 0; i < count; ++i)
        if (templ[i].ulValueLen && !templ[i].pValue) return CKR_ARGUMENTS_BAD;
    if (session->find.active) return CKR_OPERATION_ACTIVE;
    session->find = FindState();
    session->find.active = true;
    // The handles are collected once, under the login state of this moment. A login or logout
    // during the search does not change the results.
    for (const Object& o : token->objects)
        if ((!o.isPrivate || token->loggedIn) && Matches(o, templ, count))
            session->find.results.push_back(o.handle);
    return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* count) {
    VK_ENTER("C_FindObjects");
    Session* session = nullptr;
    Token* token = nullptr;
    CK_RV rv = SessionLocked(s, h, &session, &token);
    if (rv != CKR_OK) return rv;
    if (!session->find.active) return CKR_OPERATION_NOT_INITIALIZED;
    if (!count || (max && !objects)) return CKR_ARGUMENTS_BAD;
    FindState& find = session->find;
    // Gives one handle a call, however many were asked for (as some modules do).
    if (max > 1 && HostileLocked(s, "find-one")) max = 1;
    CK_ULONG n = 0;
    while (n < max && find.next < find.results.size()) objects[n++] = find.results[find.next++];
    *count = n;
    // Claims more objects than it was asked for (and wrote).
    if (n && HostileLocked(s, "find-overcount")) *count = max + 1;
    return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE h) {
    VK_ENTER("C_FindObjectsFinal");
    Session* session = nullptr;
    Token* token = nullptr;
    CK_RV rv = SessionLocked(s, h, &session, &token);
    if (rv != CKR_OK) return rv;
    if (!session->find.active) return CKR_OPERATION_NOT_INITIALIZED;
    session->find = FindState();
    return CKR_OK;
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* templ,
                        CK_ULONG count) {
    VK_ENTER("C_GetAttributeValue");
    Session* session = nullptr;
    Token* token = nullptr;
    CK_RV rv = SessionLocked(s, h, &session, &token);
    if (rv != CKR_OK) return rv;
    const Object* o = FindObjectLocked(*token, object, token->loggedIn);
    if (!o) return CKR_OBJECT_HANDLE_INVALID;
    if (count && !templ) return CKR_ARGUMENTS_BAD;
    // An error on one attribute does not stop the loop, so the caller gets a usable length or
    // value for the others.
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& a = templ[i];
        auto it = o->attributes.find(a.type);
        if (it == o->attributes.end()) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            // This overwrites an earlier CKR_BUFFER_TOO_SMALL, while the short-buffer branch keeps
            // an earlier error. An unknown type therefore decides the answer whatever the
            // template's order.
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (!a.pValue) {
            CK_ULONG forced = 0;
            // A null pValue asks for the length only, and the test control may replace the true
            // one.
            a.ulValueLen = HostileLocked(s, "attribute-length", &forced) ? forced : it->second.size();
        } else if (a.ulValueLen < it->second.size()) {
            // The value is not copied in part; the caller's buffer stays untouched.
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            if (rv == CKR_OK) rv = CKR_BUFFER_TOO_SMALL;
        } else {
            if (!it->second.empty()) std::memcpy(a.pValue, it->second.data(), it->second.size());
            // Shrinks the length to what was written, so a 64-byte buffer given a 20-byte value
            // reports 20.
            a.ulValueLen = it->second.size();
        }
    }
    return rv;
}

}  // namespace vkey
