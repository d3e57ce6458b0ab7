/*
 * Installs a sink on the logger for the watch's lifetime, keeping every non-debug line and still
 * echoing every line to standard error.
 */
#include "pluginlogwatch.h"

#include "tavlogger.h"

#include <cstdio>

PluginLogWatch::PluginLogWatch()
{
    logger(QString())->setSink([this](TavLogger::Severity severity, const QString &line) {
        if (severity != TavLogger::Severity::Debug)
            m_lines.append(line);
        // As the logger writes without a sink.
        const QByteArray text =
            QStringLiteral("[%1] %2\n").arg(TavLogger::severityName(severity), line).toUtf8();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    });
}

PluginLogWatch::~PluginLogWatch()
{
    // Clearing the sink before m_lines is destroyed stops the lambda, which captures this, from
    // being called afterwards.
    logger(QString())->setSink({});
}
