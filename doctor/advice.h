// What the diagnosis tells the support desk for each finding: the finding in
// plain words and the next step.
#pragma once

#include <string>

#include "host/installation_codes.h"
#include "token/cryptoki.h"

struct Finding {
    std::string what;  // the finding
    std::string next;  // what to do; empty when nothing needs doing
};

// The installation check's code (an InstallationCode; any other: unknown).
Finding InstallationFinding(int code);
// How many keys are plugged in, for a machine whose Cryptoki module works.
Finding KeysFinding(unsigned count);
// A key's PIN state from its CK_TOKEN_INFO flags.
Finding PinFinding(CK_FLAGS flags);
// Prints "  What to do: ..." under a finding when it has a next step; each
// such finding is one the customer or support must act on.
void PrintNextStep(const Finding& finding, const char* indent = "  ");
// How many findings with a next step were printed so far.
unsigned FindingsToActOn();

// The diagnosis's exit codes.
enum DoctorExit : int {
    kDoctorNothingToDo = 0,  // no finding with a next step
    kDoctorFindings = 1,     // at least one finding the customer or support must act on
    kDoctorCouldNotRun = 2,  // wrong arguments, or the report could not be written
};
