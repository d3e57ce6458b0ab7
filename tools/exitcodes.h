#pragma once

// Exit status of the corvane command.
enum ExitCode : int
{
    ExitAnswered = 0,   // a response record with valid true arrived (whatever its code)
    ExitRefused = 1,    // refused before any HTTP exchange (valid false); for demo: a step went wrong
    ExitUsage = 2,      // usage, settings or plug-in loading error
    ExitNoAnswer = 3,   // no response arrived in time
    ExitHttpFailed = 4, // with --fail: a response whose code is not 200
};
