#pragma once

#include <QString>

// The text of a request (--field, --json) goes to the server as UTF-8: bytes that are not
// valid UTF-8 would be sent as replacement characters. Returns the error for the first
// such argument, or an empty text.
QString invalidUtf8RequestArgument(int argc, const char *const *argv);

bool isValidUtf8(const QByteArray &bytes);
