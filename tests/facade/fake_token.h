// A stand-in token service for facade tests: it records the texts each
// operation received and answers what the test set.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "token/cryptoki.h"

struct FakeTokenState {
    std::string lastOp;
    std::vector<std::wstring> texts;
    int calls = 0;
    int answer = 0;
    uint32_t count = 0;
    std::list<std::wstring> list;
    std::wstring text;
    bool hasCert = false;
    CK_TOKEN_INFO info = {};
};

FakeTokenState& FakeToken();
