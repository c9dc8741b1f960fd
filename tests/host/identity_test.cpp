// The first network adapter's address however many adapters the machine
// has. Wine reports this machine's own interfaces, so the adapter list comes
// from a stand-in that keeps GetAdaptersInfo's contract: with a buffer too
// small it answers ERROR_BUFFER_OVERFLOW and the size it needs.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <malloc.h>

#include <vector>

#include "host/host_operations.h"
#include "host/identity_format.h"

namespace {

ULONG g_adapters = 0;          // adapters the stand-in reports
ULONG g_growBy = 0;            // adapters added after each of the first calls
ULONG g_growingCalls = 0;      // how many calls that is
std::vector<ULONG> g_offered;  // sizes offered, call by call
ULONG g_extraBytes = 0;        // asked beyond the records (a size no multiple of 8)
ULONG g_shortBuffers = 0;      // calls whose buffer was smaller than the size offered

ULONG WINAPI StandInAdaptersInfo(IP_ADAPTER_INFO* list, ULONG* size) {
    g_offered.push_back(*size);
    // The list is the start of the heap block the caller allocated.
    if (list && _msize(list) < *size) ++g_shortBuffers;
    const ULONG adapters = g_adapters;
    if (g_growingCalls) {
        --g_growingCalls;
        g_adapters += g_growBy;
    }
    if (adapters == 0) return ERROR_NO_DATA;
    const ULONG needed = adapters * sizeof(IP_ADAPTER_INFO) + g_extraBytes;
    if (*size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    for (ULONG i = 0; i < adapters; ++i) {
        IP_ADAPTER_INFO& a = list[i];
        memset(&a, 0, sizeof(a));
        a.Next = i + 1 < adapters ? &list[i + 1] : nullptr;
        a.AddressLength = 6;
        const BYTE address[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, static_cast<BYTE>(0x5E + i)};
        memcpy(a.Address, address, 6);
    }
    return ERROR_SUCCESS;
}

std::wstring AddressWith(ULONG adapters, ULONG growBy = 0, ULONG growingCalls = 0, ULONG extraBytes = 0) {
    g_adapters = adapters;
    g_extraBytes = extraBytes;
    g_shortBuffers = 0;
    g_growBy = growBy;
    g_growingCalls = growingCalls;
    g_offered.clear();
    return FirstAdapterAddress(&StandInAdaptersInfo);
}

}  // namespace

TEST(MacAddress, FirstAdapterOfAnyNumber) {
    const struct {
        ULONG adapters;
        const wchar_t* address;
    } cases[] = {{1, L"00-1A-2B-3C-4D-5E"},  {16, L"00-1A-2B-3C-4D-5E"}, {17, L"00-1A-2B-3C-4D-5E"},
                 {40, L"00-1A-2B-3C-4D-5E"}, {1000, L"00-1A-2B-3C-4D-5E"}, {0, L""}};
    for (const auto& c : cases) {
        EXPECT_EQ(AddressWith(c.adapters), c.address) << c.adapters << " adapters";
        ASSERT_FALSE(g_offered.empty());
        EXPECT_EQ(g_offered.front(), kAdapterBufferBytes) << "room for 16 records first";
    }
}

TEST(MacAddress, TheAskedSizeIsBounded) {
    const ULONG tooMany = kMaxAdapterBufferBytes / sizeof(IP_ADAPTER_INFO) + 1;
    EXPECT_EQ(AddressWith(tooMany), L"");
    for (ULONG offered : g_offered) EXPECT_LE(offered, kMaxAdapterBufferBytes);
    // A list that grows at every call: a few calls, then it gives up.
    EXPECT_EQ(AddressWith(17, 17, 100), L"");
    EXPECT_LE(g_offered.size(), 4u);
    EXPECT_EQ(AddressWith(17, 1, 1), L"00-1A-2B-3C-4D-5E") << "grew between two calls";
    EXPECT_EQ(g_offered.size(), 3u);
}

TEST(MacAddress, TheBufferHoldsTheSizeOffered) {
    // A size the system asks for need not be a multiple of the buffer's
    // 8-byte units: the buffer is rounded up, never down.
    for (ULONG extra : {0u, 1u, 4u, 7u}) {
        EXPECT_EQ(AddressWith(17, 0, 0, extra), L"00-1A-2B-3C-4D-5E") << extra << " bytes more";
        EXPECT_EQ(g_offered.size(), 2u) << extra;
        EXPECT_EQ(g_shortBuffers, 0u) << "a buffer smaller than the size offered, " << extra << " bytes more";
    }
}

TEST(MacAddress, OfThisMachineThroughTheHostOperation) {
    std::wstring out = L"stale";
    EXPECT_EQ(GetMacAddress(out), 0);
    if (!out.empty()) {
        EXPECT_EQ(out.size(), 17u);
    }
}
