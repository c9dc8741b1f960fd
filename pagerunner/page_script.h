// The page format of the page runner: one step per line.
//
//   # a comment; blank lines are ignored
//   GetUsbkeySN()                     a script call
//   GetCertSnNew("RSA2048")           arguments: "text" (with \" and \\),
//   KeyInit(null)                       null, undefined, true, false,
//   GetCertDN(1, 2.5, true)             integers and numbers
//   @insert SLOT                      plug in the virtual key's token of that slot
//   @remove SLOT                      pull it out
//   @wait MS                          let the page sit for MS milliseconds
//   @echo TEXT                        print a heading line
#pragma once

#include <string>
#include <vector>

struct PageArgument {
    enum Kind { Void, Null, Bool, Int, Double, String } kind = Void;
    bool boolValue = false;
    int intValue = 0;
    double doubleValue = 0;
    std::string text;
};

struct PageStep {
    enum Kind { Call, Insert, Remove, Wait, Echo } kind = Call;
    int line = 0;
    std::string source;  // the line as written, for the output
    std::string method;
    std::vector<PageArgument> args;
    unsigned long number = 0;  // slot or milliseconds
    std::string text;
};

// Reads a whole page. False on the first malformed line: *errorLine gets its
// number and *error says what is wrong.
bool ParsePage(const std::string& text, std::vector<PageStep>* steps, int* errorLine,
               std::string* error);
