#pragma once

#include <QLoggingCategory>

// The logging categories of the plug-in's lines on Qt's debug stream. A host silences or
// routes them with Qt's logging rules, for example QT_LOGGING_RULES="corvane.*.debug=false";
// every line is on by default. Inline functions with a static each: one category object per
// process, whichever library asks first.

// Registration while the plug-in loads: its factory and its request keys.
inline const QLoggingCategory &corvanePluginLog()
{
    static const QLoggingCategory category("corvane.plugin");
    return category;
}

// The client: settings changes, time-outs, TLS and each request and reply.
inline const QLoggingCategory &corvaneClientLog()
{
    static const QLoggingCategory category("corvane.client");
    return category;
}

// Writes a finished line to `category`'s debug stream, as qCDebug would write it. For the
// lines composed for every request, where setting up qCDebug's text stream costs more than
// composing the line; the caller asks `category.isDebugEnabled()` first.
inline void writeDebugLine(const QLoggingCategory &category, const QString &line)
{
    const QMessageLogContext context(nullptr, 0, nullptr, category.categoryName());
    qt_message_output(QtDebugMsg, context, line);
}
