// Starts the native messaging host as a browser does (its stdin and stdout
// are the channel) and asks it `hello`: whether it runs, which protocol and
// versions it speaks, and whether it loaded the plug-in.
#pragma once

#include <string>

struct HostHello {
    enum Outcome {
        NotStarted,   // the program could not be started
        NoAnswer,     // it started but ended, or answered nothing in time
        TooOld,       // it answered with an error: a host from before hello
        Malformed,    // it answered something that is no hello answer
        Answered      // a hello answer
    } outcome = NotStarted;
    std::string protocol, host, plugin, problem;
    bool pluginLoaded = false;
    std::string error;  // the host's error text (TooOld)
};

HostHello AskHostHello(const std::wstring& hostProgram);
