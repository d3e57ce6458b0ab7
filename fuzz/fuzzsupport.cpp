/*
 * Sets up and serves the fuzz targets: one process-wide Qt application and logger, event draining,
 * JSON-to-argument conversion, log capture, configuration filling and failure reporting. The Qt
 * message handler and the logger sink both append to the same line list, but only while recording
 * is on; takeLogLines hands that list over and empties it. init must run first, because it
 * installs the handler and the sink.
 */
#include "fuzzsupport.h"

#include "configmgr.h"
#include "factory.h"
#include "tavlogger.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace corvanefuzz {

namespace {

// Read by both capture paths; g_lines keeps its lines until takeLogLines swaps them out or
// recording is switched off.
bool g_record = false;
QStringList g_lines;

void onQtMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    if (g_record)
        g_lines.append(text);
}

} // namespace

void init()
{
    // Repeated calls return at once; argc and argv are static because QCoreApplication keeps
    // referring to them for its whole life.
    static bool done = false;
    if (done)
        return;
    done = true;
    static int argc = 1;
    static char name[] = "corvane-fuzz";
    static char *argv[] = {name, nullptr};
    // Lives until exit: the host's singletons (and the access managers they hold) may
    // still need it while static objects are destroyed.
    new QCoreApplication(argc, argv);
    qInstallMessageHandler(onQtMessage);
    // The level turns on every line so its formatting runs, and the sink keeps a line only while
    // recording.
    logger("")->setLevel(9);
    logger("")->setSink([](TavLogger::Severity, const QString &line) {
        if (g_record)
            g_lines.append(line);
    });
}

void drainEvents()
{
    // Two rounds: a queued call may queue another (a reply routed to a response).
    for (int round = 0; round < 2; ++round) {
        // Event type 0 leaves deferred deletes alone, so a second call with DeferredDelete runs
        // them.
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

QJsonValue parseJson(const uint8_t *data, size_t size)
{
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)));
    if (document.isArray())
        return document.array();
    if (document.isObject())
        return document.object();
    return QJsonValue(QJsonValue::Undefined);
}

QVariant argFromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QVariant();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // 3.0 becomes unsigned 3, -2.0 becomes qlonglong -2, and 2.5 or 1e19 stay double; the
        // 9.0e18 bound keeps the cast inside qlonglong's range.
        if (std::trunc(number) == number && number >= 0 && number <= std::numeric_limits<unsigned int>::max())
            return QVariant(static_cast<unsigned int>(number));
        if (std::trunc(number) == number && std::fabs(number) < 9.0e18)
            return QVariant(static_cast<qlonglong>(number));
        return QVariant(number);
    }
    case QJsonValue::String: {
        const QString text = value.toString();
        // "b:abc" becomes the bytes "abc".
        if (text.startsWith(QLatin1String("b:")))
            return QVariant(text.mid(2).toUtf8());
        return QVariant(text);
    }
    default:
        return value.toVariant();
    }
}

QList<QVariant> argsFromJson(const QJsonArray &array)
{
    QList<QVariant> args;
    for (const QJsonValue &value : array)
        args.append(argFromJson(value));
    return args;
}

quint32 toUInt32(const QJsonValue &value, quint32 fallback)
{
    // The NaN default makes any non-number fail isfinite and return the fallback; -5 gives 5, 3.7
    // gives 3, and 4294967297 wraps to 1.
    const double number = value.toDouble(std::nan(""));
    if (!std::isfinite(number))
        return fallback;
    return static_cast<quint32>(static_cast<quint64>(std::fmod(std::fabs(number), 4294967296.0)));
}

void recordLogLines(bool on)
{
    g_record = on;
    if (!on)
        g_lines.clear();
}

QStringList takeLogLines()
{
    QStringList lines;
    // Recording stays as it was; only the kept lines are emptied.
    lines.swap(g_lines);
    return lines;
}

void setAll(corvanetest::ConfigScope &scope, const QJsonObject &values)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        scope.set(it.key(),
                  it.value().isString() ? it.value().toString() : it.value().toVariant().toString());
}

void fail(const char *file, int line, const char *condition, const QString &detail)
{
    std::fprintf(stderr, "\n%s:%d: check failed: %s\n  %s\n", file, line, condition,
                 detail.toLocal8Bit().constData());
    std::fflush(stderr);
    // Aborting makes libFuzzer report a crash and keep the input.
    std::abort();
}

} // namespace corvanefuzz
