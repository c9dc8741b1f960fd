// The virtual key behaves as a PKCS#11 v2.40 module must, under Wine, with
// the Windows conventions (1-byte packing, 4-byte CK_ULONG).
#include <cstring>
#include <thread>

#include "vkey_fixture.h"

using namespace vkeytest;

namespace {

// Checks the virtual key module through its PKCS#11 function list, its auxiliary list and the VK_
// control calls that script it. The fixture resets the module, describes a token, initialises the
// module and finalizes it after the test; tests of module states and descriptions do their own
// setup. Many tests open a session, log in where private objects matter, call the module, then
// read the effect back through a VK_ query or a second call. Module state is shared by the
// process, so without the reset a test could see what the previous one left behind.
class VirtualKey : public ::testing::Test {
protected:
    void SetUp() override {
        VK_Reset();
        // Must come before C_Initialize: with nothing described, initialising reads the default
        // key file instead, as the test of that file shows.
        Describe(DemoLikeToken());
        f = Functions();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    }
    void TearDown() override { f->C_Finalize(nullptr); }

    // Opens a session on slot 0, writable by default. CKF_SERIAL_SESSION must be in the flags or
    // the module refuses; on failure the 0 returned is a handle the module rejects.
    CK_SESSION_HANDLE Open(CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(f->C_OpenSession(0, flags, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    CK_RV Login(CK_SESSION_HANDLE h, const char* pin) {
        return f->C_Login(h, CKU_USER, (unsigned char*)pin, (CK_ULONG)strlen(pin));
    }
    // Runs a whole search: start, fetch one handle at a time until a call yields none, finish. The
    // finish matters because a session holds one active search and a second start would get
    // CKR_OPERATION_ACTIVE.
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE h, CK_ATTRIBUTE* t, CK_ULONG n) {
        std::vector<CK_OBJECT_HANDLE> found;
        EXPECT_EQ(f->C_FindObjectsInit(h, t, n), CKR_OK);
        CK_OBJECT_HANDLE o;
        CK_ULONG count = 0;
        while (f->C_FindObjects(h, &o, 1, &count) == CKR_OK && count == 1) found.push_back(o);
        EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
        return found;
    }
    CK_FUNCTION_LIST* f = nullptr;
};

CK_OBJECT_CLASS kCert = CKO_CERTIFICATE, kPub = CKO_PUBLIC_KEY, kPriv = CKO_PRIVATE_KEY;
CK_BBOOL kTrue = CK_TRUE;

}  // namespace

TEST(VirtualKeyModule, FunctionListIsCompleteAndUnimplementedOnesSayNotSupported) {
    VK_Reset();
    CK_FUNCTION_LIST* f = Functions();
    EXPECT_EQ(f->version.major, 2);
    EXPECT_EQ(f->version.minor, 40);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&f->C_Initialize);
    // The 2 is the size of the CK_VERSION in front; with 1-byte packing no padding follows it, so
    // the rest divides exactly into pointers.
    const size_t members = (sizeof(CK_FUNCTION_LIST) - 2) / sizeof(void*);
    EXPECT_EQ(members, 68u);
    for (size_t i = 0; i < members; ++i) {
        void* member = nullptr;
        // Copied bytewise because the packed pointers start at offset 2 and may be unaligned.
        std::memcpy(&member, p + i * sizeof(void*), sizeof(void*));
        EXPECT_NE(member, nullptr) << "member " << i;
    }
    EXPECT_EQ(f->C_SignInit(1, nullptr, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_NE(AuxFunctions(), nullptr);
}

TEST(VirtualKeyModule, InitialisationStates) {
    VK_Reset();
    Describe(DemoLikeToken());
    CK_FUNCTION_LIST* f = Functions();
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_C_INITIALIZE_ARGS bad = {};
    // pReserved must be null; the structure's own address is just a handy non-null value. The
    // refusal leaves the module uninitialised, so the next call succeeds.
    bad.pReserved = &bad;
    EXPECT_EQ(f->C_Initialize(&bad), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    EXPECT_EQ(f->C_Finalize(&bad), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    CK_C_INITIALIZE_ARGS threads = {};
    threads.flags = CKF_OS_LOCKING_OK;
    EXPECT_EQ(f->C_Initialize(&threads), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
}

TEST_F(VirtualKey, SlotListWithAndWithoutTokens) {
    // Replaces the fixture's token: slot 0 is empty, slot 1 has a key, slot 2 has a described key
    // that is out.
    Describe("slots 3\ntoken 1\nserial A\ntoken 2\nserial B\npresent no\n");
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 3u);
    CK_SLOT_ID slots[3] = {};
    // On input n is the buffer's room in entries. Two are too few for three slots, so the call
    // fails and writes back the 3 needed.
    n = 2;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, slots, &n), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 3u);
    n = 3;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(slots[0], 1u);
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, slots, nullptr), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(VK_InsertToken(2), 0);
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 2u);
    CK_TOKEN_INFO info;
    // An empty slot and a slot number that does not exist give different errors.
    EXPECT_EQ(f->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(f->C_GetTokenInfo(7, &info), CKR_SLOT_ID_INVALID);
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(f->C_GetSlotInfo(0, &slotInfo), CKR_OK);
    EXPECT_EQ(slotInfo.flags & CKF_TOKEN_PRESENT, 0u);
}

TEST_F(VirtualKey, TokenInfoIsBlankPadded) {
    CK_TOKEN_INFO info;
    ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
    // The field has no NUL, so the text is built from a fixed length: 8 characters and 24 blanks
    // make 32.
    EXPECT_EQ(std::string((char*)info.label, 32), "Test Key" + std::string(24, ' '));
    EXPECT_EQ(std::string((char*)info.serialNumber, 16), "SN0001" + std::string(10, ' '));
    EXPECT_EQ(info.firmwareVersion.major, 3);
    EXPECT_EQ(info.firmwareVersion.minor, 4);
    EXPECT_EQ(info.ulTotalPublicMemory, 1000u);
    EXPECT_EQ(info.ulFreePublicMemory, 900u);
    EXPECT_EQ(info.ulTotalPrivateMemory, 2000u);
    EXPECT_EQ(info.ulFreePrivateMemory, 1800u);
    EXPECT_EQ(f->C_GetTokenInfo(0, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(VirtualKey, SessionLimitAndHandles) {
    ASSERT_EQ(VK_SetSessionLimit(2), 0);
    CK_SESSION_HANDLE a = Open(), b = Open(), c = 0;
    EXPECT_NE(a, b);
    EXPECT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &c), CKR_SESSION_COUNT);
    // The limit of two is already reached, yet the missing serial flag is what gets reported:
    // flags are checked before the count.
    EXPECT_EQ(f->C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &c),
              CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(VK_OpenSessionCount(), 2u);
    EXPECT_EQ(f->C_CloseSession(a), CKR_OK);
    EXPECT_EQ(f->C_CloseSession(a), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f->C_CloseSession(0), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f->C_CloseAllSessions(0), CKR_OK);
    EXPECT_EQ(VK_OpenSessionCount(), 0u);
    EXPECT_EQ(f->C_CloseSession(b), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(VirtualKey, LoginIsSharedBySessionsAndEndsWithTheLast) {
    // One session is read-write and the other read-only; login belongs to the token, so one login
    // changes the state of both, each in its own kind.
    CK_SESSION_HANDLE a = Open(), b = Open(CKF_SERIAL_SESSION);
    EXPECT_EQ(f->C_Logout(a), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(Login(a, "123456"), CKR_OK);
    EXPECT_EQ(Login(b, "123456"), CKR_USER_ALREADY_LOGGED_IN);
    CK_SESSION_INFO info;
    ASSERT_EQ(f->C_GetSessionInfo(b, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
    ASSERT_EQ(f->C_GetSessionInfo(a, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(f->C_CloseSession(a), CKR_OK);
    EXPECT_EQ(VK_IsLoggedIn(0), 1) << "one session still open";
    EXPECT_EQ(f->C_CloseSession(b), CKR_OK);
    EXPECT_EQ(VK_IsLoggedIn(0), 0);
    CK_SESSION_HANDLE c = Open();
    EXPECT_EQ(f->C_Login(c, CKU_SO, (unsigned char*)"x", 1), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(f->C_Login(c, CKU_USER, nullptr, 6), CKR_ARGUMENTS_BAD);
}

TEST_F(VirtualKey, WrongPinsLockThePin) {
    CK_SESSION_HANDLE h = Open();
    EXPECT_EQ(Login(h, "000000"), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(h, "123456"), CKR_OK) << "a right PIN resets the count";
    EXPECT_EQ(f->C_Logout(h), CKR_OK);
    // The third wrong PIN is still answered as incorrect; the lock shows on the next login, which
    // fails even with the right PIN. The earlier wrong try does not count, or the third here would
    // already be refused.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Login(h, "000000"), CKR_PIN_INCORRECT);
    EXPECT_EQ(Login(h, "123456"), CKR_PIN_LOCKED);
    CK_TOKEN_INFO info;
    ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_TRUE(info.flags & CKF_USER_PIN_LOCKED);
}

TEST_F(VirtualKey, SetPinNeedsTheOldPinAndAWritableSession) {
    CK_SESSION_HANDLE ro = Open(CKF_SERIAL_SESSION), rw = Open();
    unsigned char oldPin[] = "123456", newPin[] = "654321", wrong[] = "111111";
    EXPECT_EQ(f->C_SetPIN(ro, oldPin, 6, newPin, 6), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(f->C_SetPIN(rw, wrong, 6, newPin, 6), CKR_PIN_INCORRECT);
    EXPECT_EQ(f->C_SetPIN(rw, oldPin, 6, newPin, 2), CKR_PIN_LEN_RANGE);
    char pin[32];
    ASSERT_EQ(VK_GetUserPin(0, pin, sizeof(pin)), 0);
    EXPECT_STREQ(pin, "123456");
    // No login is needed; the old PIN passed here is checked instead.
    EXPECT_EQ(f->C_SetPIN(rw, oldPin, 6, newPin, 6), CKR_OK);
    ASSERT_EQ(VK_GetUserPin(0, pin, sizeof(pin)), 0);
    EXPECT_STREQ(pin, "654321");
    EXPECT_EQ(Login(rw, "654321"), CKR_OK);
}

TEST_F(VirtualKey, FindMatchesAnyAttributeAndHidesPrivateObjects) {
    CK_SESSION_HANDLE h = Open();
    CK_ATTRIBUTE certs[] = {{CKA_CLASS, &kCert, sizeof(kCert)}, {CKA_TOKEN, &kTrue, 1}};
    EXPECT_EQ(Find(h, certs, 2).size(), 2u);
    unsigned char id21[] = {0x21};
    // The class stands second here and an ID comes third, so the match must not depend on the
    // order of attributes.
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &kTrue, 1}, {CKA_CLASS, &kPub, sizeof(kPub)},
                          {CKA_ID, id21, 1}};
    EXPECT_EQ(Find(h, pub, 3).size(), 1u);
    unsigned char id99[] = {0x99};
    pub[2].pValue = id99;
    EXPECT_EQ(Find(h, pub, 3).size(), 0u);
    CK_ATTRIBUTE priv[] = {{CKA_CLASS, &kPriv, sizeof(kPriv)}};
    EXPECT_EQ(Find(h, priv, 1).size(), 0u) << "private object visible before login";
    // An empty template matches every visible object: two certificates and one public key, and the
    // private key as a fourth after login.
    EXPECT_EQ(Find(h, nullptr, 0).size(), 3u);
    ASSERT_EQ(Login(h, "123456"), CKR_OK);
    EXPECT_EQ(Find(h, priv, 1).size(), 1u);
    EXPECT_EQ(Find(h, nullptr, 0).size(), 4u);
}

TEST_F(VirtualKey, FindOperationStates) {
    CK_SESSION_HANDLE h = Open();
    CK_OBJECT_HANDLE o;
    CK_ULONG n;
    EXPECT_EQ(f->C_FindObjects(h, &o, 1, &n), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(f->C_FindObjectsInit(h, nullptr, 0), CKR_OK);
    EXPECT_EQ(f->C_FindObjectsInit(h, nullptr, 0), CKR_OPERATION_ACTIVE);
    CK_OBJECT_HANDLE many[8];
    ASSERT_EQ(f->C_FindObjects(h, many, 8, &n), CKR_OK);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(f->C_FindObjects(h, many, 8, &n), CKR_OK);
    // An exhausted search answers CKR_OK with 0 handles and stays active until C_FindObjectsFinal.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f->C_FindObjects(h, many, 8, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
    EXPECT_EQ(f->C_FindObjectsInit(h, nullptr, 1), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f->C_FindObjectsInit(999, nullptr, 0), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(VirtualKey, AttributeReadsFollowTheStandard) {
    CK_SESSION_HANDLE h = Open();
    CK_ATTRIBUTE certs[] = {{CKA_CLASS, &kCert, sizeof(kCert)}};
    std::vector<CK_OBJECT_HANDLE> found = Find(h, certs, 1);
    ASSERT_EQ(found.size(), 2u);
    // With a null pValue the call reports the length, so the buffer can be sized before the real
    // read.
    CK_ATTRIBUTE value = {CKA_VALUE, nullptr, 0};
    ASSERT_EQ(f->C_GetAttributeValue(h, found[0], &value, 1), CKR_OK);
    EXPECT_GT(value.ulValueLen, 100u);
    std::vector<unsigned char> der(value.ulValueLen);
    CK_ATTRIBUTE small = {CKA_VALUE, der.data(), 10};
    EXPECT_EQ(f->C_GetAttributeValue(h, found[0], &small, 1), CKR_BUFFER_TOO_SMALL);
    // A short buffer gives no length to retry with; the length has to be asked again with a null
    // pointer.
    EXPECT_EQ(small.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    value.pValue = der.data();
    ASSERT_EQ(f->C_GetAttributeValue(h, found[0], &value, 1), CKR_OK);
    EXPECT_EQ(der[0], 0x30) << "DER SEQUENCE";
    // A certificate has no modulus. The call fails as a whole, but the bad entry is marked and the
    // walk goes on to CKA_ID.
    CK_ATTRIBUTE both[] = {{CKA_MODULUS, nullptr, 0}, {CKA_ID, nullptr, 0}};
    EXPECT_EQ(f->C_GetAttributeValue(h, found[0], both, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(both[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(both[1].ulValueLen, 1u) << "the other attributes are still answered";
    EXPECT_EQ(f->C_GetAttributeValue(h, 4242, &value, 1), CKR_OBJECT_HANDLE_INVALID);
    unsigned char id21[] = {0x21};
    CK_ATTRIBUTE pub[] = {{CKA_CLASS, &kPub, sizeof(kPub)}, {CKA_ID, id21, 1}};
    found = Find(h, pub, 2);
    ASSERT_EQ(found.size(), 1u);
    CK_ATTRIBUTE modulus = {CKA_MODULUS, nullptr, 0};
    ASSERT_EQ(f->C_GetAttributeValue(h, found[0], &modulus, 1), CKR_OK);
    EXPECT_EQ(modulus.ulValueLen, 256u);
}

TEST_F(VirtualKey, RemovingTheTokenEndsItsSessions) {
    CK_SESSION_HANDLE h = Open();
    ASSERT_EQ(Login(h, "123456"), CKR_OK);
    ASSERT_EQ(VK_RemoveToken(0), 0);
    CK_SESSION_INFO info;
    // The handle ends with the token, so this is an invalid session and not a missing token;
    // opening a new one reports the missing token.
    EXPECT_EQ(f->C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(VK_IsLoggedIn(0), 0);
    CK_SESSION_HANDLE again = 0;
    EXPECT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &again),
              CKR_TOKEN_NOT_PRESENT);
}

TEST_F(VirtualKey, SlotEventsAreQueuedAndPollingNeverWaits) {
    AUX_FUNCTION_LIST* aux = AuxFunctions();
    CK_SLOT_ID slot = 99;
    CK_ULONG kind = 99, third = 99;
    // Setting up a token that is already in leaves no event waiting, so the poll finds nothing.
    EXPECT_EQ(aux->entry4(1, &slot, &kind, &third, nullptr), CKR_NO_EVENT);
    ASSERT_EQ(VK_RemoveToken(0), 0);
    ASSERT_EQ(VK_InsertToken(0), 0);
    // Events come out in the order they were queued: the removal first, then the insertion.
    ASSERT_EQ(aux->entry4(1, &slot, &kind, &third, nullptr), CKR_OK);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(kind, kAuxEventRemoved);
    ASSERT_EQ(aux->entry4(1, &slot, &kind, &third, nullptr), CKR_OK);
    EXPECT_EQ(kind, kAuxEventInserted);
    EXPECT_NE(aux->entry4(1, &slot, &kind, &third, nullptr), CKR_OK);
    EXPECT_EQ(aux->entry4(1, nullptr, &kind, &third, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(VK_InsertToken(5), -1) << "no token described for slot 5";
}

TEST_F(VirtualKey, AuxiliaryRecordGivesTheConfiguredNumber) {
    unsigned char record[8] = {};
    ASSERT_EQ(AuxFunctions()->entry3(0, record), CKR_OK);
    EXPECT_EQ(record[3], 42);
    EXPECT_EQ(AuxFunctions()->entry3(3, record), CKR_SLOT_ID_INVALID);
}

namespace {
// Holds a well-formed record with the buffers it points to, so a test can spoil one part. The
// pointers refer to members of this object, so a copy would still point into the original; tests
// build a fresh one each time.
struct InitRecord {
    char label[33];
    char initText[16] = "dunvel";
    char pin[32] = "246810";
    KeyInitRecord record;
    InitRecord() {
        // The label must be exactly 32 characters and then a NUL: 11 of text, 21 blanks. A NUL
        // earlier, or none at 32, is refused.
        std::memset(label, ' ', 32);
        std::memcpy(label, "QRBank_UKey", 11);
        label[32] = 0;
        // Zeroed first because non-zero reserved bytes are refused.
        std::memset(&record, 0, sizeof(record));
        record.firmwareMajor = 3;
        record.firmwareMinor = 4;
        record.label = label;
        record.initText = initText;
        record.userPin = pin;
        record.fixed[1] = 6;
        record.fixed[2] = 6;
        record.totalPublicMemory = 1000;
        record.totalPrivateMemory = 2000;
    }
};
}  // namespace

TEST_F(VirtualKey, KeyInitRecordInitialisesTheToken) {
    InitRecord r;
    EXPECT_EQ(AuxFunctions()->entry1(0, &r.record), CKR_OK);
    char pin[32];
    ASSERT_EQ(VK_GetUserPin(0, pin, sizeof(pin)), 0);
    EXPECT_STREQ(pin, "246810");
    EXPECT_EQ(VK_ObjectCount(0), 0u);
    CK_TOKEN_INFO info;
    ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(std::string((char*)info.label, 32), "QRBank_UKey" + std::string(21, ' '));
    unsigned char raw[51];
    char label[33], text[64], pinSeen[64];
    ASSERT_EQ(VK_LastKeyInitRecord(raw, label, text, pinSeen, 64), 0);
    EXPECT_EQ(raw[0], 3);
    EXPECT_EQ(raw[19], 6);
    EXPECT_STREQ(text, "dunvel");
    EXPECT_STREQ(pinSeen, "246810");
}

TEST_F(VirtualKey, MalformedKeyInitRecordsAreRefused) {
    const struct {
        const char* what;
        void (*spoil)(InitRecord&);
    } cases[] = {
        {"null label", [](InitRecord& r) { r.record.label = nullptr; }},
        {"label without NUL", [](InitRecord& r) { r.label[32] = 'x'; }},
        {"label shorter than 32", [](InitRecord& r) { r.label[20] = 0; }},
        {"null init text", [](InitRecord& r) { r.record.initText = nullptr; }},
        {"wrong init text", [](InitRecord& r) { std::strcpy(r.initText, "dunvem"); }},
        {"null PIN", [](InitRecord& r) { r.record.userPin = nullptr; }},
        {"empty PIN", [](InitRecord& r) { r.pin[0] = 0; }},
        {"fixed bytes", [](InitRecord& r) { r.record.fixed[1] = 5; }},
        {"reserved at 6", [](InitRecord& r) { r.record.reserved6 = 1; }},
        {"reserved tail", [](InitRecord& r) { r.record.reserved30[20] = 1; }},
    };
    for (const auto& c : cases) {
        // A new record per case, so a refusal can be put down to the one spoiled part.
        InitRecord r;
        c.spoil(r);
        EXPECT_NE(AuxFunctions()->entry1(0, &r.record), CKR_OK) << c.what;
        // Four objects still there means the record is checked before anything is wiped.
        EXPECT_EQ(VK_ObjectCount(0), 4u) << c.what << " wiped the key";
    }
    EXPECT_EQ(AuxFunctions()->entry1(0, nullptr), CKR_ARGUMENTS_BAD);
    InitRecord r;
    EXPECT_EQ(AuxFunctions()->entry1(9, &r.record), CKR_SLOT_ID_INVALID);
}

TEST_F(VirtualKey, InjectedFaultsAndCallCounts) {
    // Lets one call through, then fails two: the results are OK, error, error, OK. Failed calls
    // count too, hence 4 below.
    ASSERT_EQ(VK_FailCalls("C_GetTokenInfo", 1, 2, CKR_DEVICE_ERROR), 0);
    CK_TOKEN_INFO info;
    EXPECT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(f->C_GetTokenInfo(0, &info), CKR_DEVICE_ERROR);
    EXPECT_EQ(f->C_GetTokenInfo(0, &info), CKR_DEVICE_ERROR);
    EXPECT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(VK_CallCount("C_GetTokenInfo"), 4u);
    // The largest count makes the fault last until it is replaced; the later call with a count of
    // 0 lifts it.
    ASSERT_EQ(VK_FailCalls("AUX_4", 0, (unsigned long)-1, CKR_DEVICE_REMOVED), 0);
    CK_SLOT_ID slot;
    CK_ULONG kind, third;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(AuxFunctions()->entry4(1, &slot, &kind, &third, nullptr), CKR_DEVICE_REMOVED);
    ASSERT_EQ(VK_FailCalls("AUX_4", 0, 0, 0), 0);
    EXPECT_EQ(AuxFunctions()->entry4(1, &slot, &kind, &third, nullptr), CKR_NO_EVENT);
}

TEST_F(VirtualKey, StrictModeCountsOverlappingCalls) {
    VK_SetStrict(1);
    // The slow call stays inside for about 200 ms; started some 50 ms in, the slot-list call falls
    // within it.
    ASSERT_EQ(VK_SetLatency("C_GetTokenInfo", 200), 0);
    CK_TOKEN_INFO info;
    std::thread slow([&] { f->C_GetTokenInfo(0, &info); });
    Sleep(50);
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    slow.join();
    EXPECT_EQ(VK_OverlapCount(), 1u);
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(VK_OverlapCount(), 1u) << "calls one after another do not overlap";
}

TEST(VirtualKeyDescription, ErrorsNameTheLine) {
    VK_Reset();
    char error[128];
    // A failure returns the 1-based line of the fault, and 0 means success.
    EXPECT_EQ(VK_Describe("token 0\nserial A\nfirmware x\n", "", 1, error, sizeof(error)), 3);
    EXPECT_STREQ(error, "expected firmware MAJOR.MINOR");
    EXPECT_EQ(VK_Describe("serial A\n", "", 1, error, sizeof(error)), 1);
    EXPECT_EQ(VK_Describe("token 0\nlabel \"open\n", "", 1, error, sizeof(error)), 2);
    EXPECT_EQ(VK_Describe("token 0\ncertificate missing.der\n", "", 1, error, sizeof(error)), 2);
    EXPECT_EQ(VK_Describe("token 0\nserial 12345678901234567\n", "", 1, error, sizeof(error)), 2);
    // Comments, a blank line and both escapes are accepted; the label reads A "B" A, as \x41 is
    // the letter A.
    EXPECT_EQ(VK_Describe("# comment\n\ntoken 0 # trailing\nlabel \"A \\\"B\\\" \\x41\"\n", "",
                          1, error, sizeof(error)),
              0);
    // -1 stands for a file that cannot be read, where no line can be named.
    EXPECT_EQ(VK_LoadKeyFile("C:\\no\\such.key"), -1);
}

// A key as slow as a real one, described in its key file. Only a lower bound
// is checked: a busy machine can make the call slower, never faster.
TEST(VirtualKeyDescription, LatencyLinesSlowTheFunctionTheyName) {
    VK_Reset();
    Describe("latency AUX_4 20\ntoken 0\nserial SLOW\nlatency C_FindObjects 300\nlatency AUX_4 0\n");
    EXPECT_EQ(VK_Latency("C_FindObjects"), 300u);
    EXPECT_EQ(VK_Latency("C_FindObjectsInit"), 0u);
    EXPECT_EQ(VK_Latency("AUX_4"), 0u) << "a later 0 takes the earlier line back";
    CK_FUNCTION_LIST* f = Functions();
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    ASSERT_EQ(f->C_FindObjectsInit(h, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE found[4];
    CK_ULONG n = 0;
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(f->C_FindObjects(h, found, 4, &n), CKR_OK);
    EXPECT_GE(GetTickCount64() - start, 250u) << "C_FindObjects answered at once";
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
    ASSERT_EQ(VK_SetLatency("C_FindObjects", 0), 0);
    EXPECT_EQ(VK_Latency("C_FindObjects"), 0u);
    f->C_Finalize(nullptr);
}

TEST_F(VirtualKey, ObjectsAddedToADescribedToken) {
    char error[128];
    // The 0 keeps what was described before, and "objects 0" reopens the token in slot 0 instead
    // of starting a new one.
    ASSERT_EQ(VK_Describe("objects 0\ncertificate sm2-enc.der id=12\n", FixtureDir().c_str(), 0, error,
                          sizeof(error)),
              0)
        << error;
    EXPECT_EQ(VK_ObjectCount(0), 5u);
    char pin[16];
    ASSERT_EQ(VK_GetUserPin(0, pin, sizeof(pin)), 0);
    EXPECT_STREQ(pin, "123456") << "the token itself is kept";
    EXPECT_EQ(VK_Describe("objects 5\n", "", 0, error, sizeof(error)), 1);
}

TEST(VirtualKeyDescription, DefaultKeyFileBesideTheModule) {
    VK_Reset();
    CK_FUNCTION_LIST* f = Functions();
    // Nothing was described after the reset, which is what sends the module to its default file.
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);  // reads the demo key
    CK_TOKEN_INFO info;
    ASSERT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(std::string((char*)info.serialNumber, 16), "QRB2026000000001");
    EXPECT_EQ(VK_ObjectCount(0), 7u);
    f->C_Finalize(nullptr);
}
