#pragma once

// Shared by the fuzz targets: a process-wide QCoreApplication, quiet logging, the
// argument lists of request and reply messages built from JSON, and a failure check
// that libFuzzer reports as a crash with the offending input.

#include "configscope.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstddef>
#include <cstdint>

namespace corvanefuzz {

// Once per process: the application object (never destroyed), Qt messages and logger
// lines swallowed with every level on, so that the formatting of each line still runs.
void init();

// Runs everything queued on the event loop (queued replies, deferred deletes).
void drainEvents();

// The input as JSON: a document's array or object, else an undefined value.
QJsonValue parseJson(const uint8_t *data, size_t size);

// One argument of a message: integral numbers from 0 to 2^32-1 as unsigned, other
// integral numbers as qlonglong, strings as text ("b:" prefix: bytes), null as an invalid
// variant, everything else as QJsonValue::toVariant() gives it.
QVariant argFromJson(const QJsonValue &value);
QList<QVariant> argsFromJson(const QJsonArray &array);
// A JSON number as an unsigned 32-bit value, wrapped; `fallback` when it is no number.
quint32 toUInt32(const QJsonValue &value, quint32 fallback);

// Keeps every logger line and Qt message from now on (off by default).
void recordLogLines(bool on);
// The lines kept since the last call.
QStringList takeLogLines();

// Sets the members of `values` (strings as they are, other values as their text) in a
// configuration scope, which puts the previous state back when it goes.
void setAll(corvanetest::ConfigScope &scope, const QJsonObject &values);

[[noreturn]] void fail(const char *file, int line, const char *condition, const QString &detail);

} // namespace corvanefuzz

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            corvanefuzz::fail(__FILE__, __LINE__, #condition, detail);                                       \
    } while (false)
