#pragma once

// What the browser asked for, as it travels with every dispatched call.
enum DispatchKind : int {
    kDispatchMethod = 1,
    kDispatchSetProperty = 2,
    kDispatchGetProperty = 3,
};

// Dispatcher result codes.
enum DispatchCode : int {
    kDispatchOk = 0,
    kDispatchNoHandler = 3,
    kDispatchBadArguments = 9,
};
