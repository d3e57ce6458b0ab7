/*
 * Sends Qt's messages through a handler that shares the host logger's level and writes them to
 * standard error with a "[qt] " prefix.
 */
#include "logsetup.h"

#include "tavlogger.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace {

int g_level = 3;

bool shown(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        // Level 0 lets only fatal messages through.
        return g_level > 6;
    case QtWarningMsg:
        return g_level > 3;
    case QtCriticalMsg:
        return g_level > 2;
    case QtFatalMsg:
        return true;
    }
    return true;
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (!shown(type))
        return;
    const QByteArray line = (QStringLiteral("[qt] ") + message + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

} // namespace

void installLogging(int level)
{
    g_level = level;
    logger(QString())->setLevel(level);
    qInstallMessageHandler(messageHandler);
}
