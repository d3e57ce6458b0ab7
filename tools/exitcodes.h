#pragma once

// Exit status of the corvane command. `corvane request` tells its outcomes apart in the
// manner of curl (7 connect, 28 time-out, 35/60 TLS, 22 HTTP error with --fail), with
// numbers of its own.
enum ExitCode : int
{
    ExitAnswered =
        0, // an HTTP answer arrived, whatever its code (without --fail); for demo: every step passed
    ExitRefused = 1,      // refused by the plug-in before sending; for demo: a step went wrong
    ExitUsage = 2,        // usage, settings or plug-in loading error
    ExitNoAnswer = 3,     // no response record arrived within --wait
    ExitHttpFailed = 4,   // with --fail: an HTTP answer whose code is not 200
    ExitNoHttpAnswer = 5, // the exchange failed without an HTTP answer (refused, reset, cut short)
    ExitTimedOut = 6,     // the plug-in's request time-out ended the request
    ExitTlsFailure = 7,   // the TLS handshake failed (certificate, host name, protocol)
};
