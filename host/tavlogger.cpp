/*
 * Process-wide logger: logger() returns one static instance whatever name it is given. Each line
 * goes to the installed sink if there is one, otherwise to stderr as "[severity] text". The level
 * is only stored and returned here.
 */
#include "tavlogger.h"

#include <cstdio>

TavLogger::TavLogger() = default;
TavLogger::~TavLogger() = default;

int TavLogger::level() const
{
    return m_level;
}

void TavLogger::setLevel(int level)
{
    m_level = level;
}

void TavLogger::debug(const QString &line)
{
    write(Severity::Debug, line);
}

void TavLogger::warning(const QString &line)
{
    write(Severity::Warning, line);
}

void TavLogger::error(const QString &line)
{
    write(Severity::Error, line);
}

void TavLogger::setSink(Sink sink)
{
    m_sink = std::move(sink);
}

QString TavLogger::severityName(Severity severity)
{
    switch (severity) {
    case Severity::Debug:
        return QStringLiteral("debug");
    case Severity::Warning:
        return QStringLiteral("warning");
    case Severity::Error:
        return QStringLiteral("error");
    }
    // Reached only for a value outside the three named severities, which writes "[] text".
    return QString();
}

void TavLogger::write(Severity severity, const QString &line)
{
    if (m_sink) {
        m_sink(severity, line);
        return;
    }
    const QByteArray text = QStringLiteral("[%1] %2\n").arg(severityName(severity), line).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
}

TavLogger *logger(const QString &)
{
    static TavLogger instance;
    return &instance;
}
