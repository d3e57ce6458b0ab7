#pragma once

// Captures what the code under test logs: the host logger's lines and the Qt
// message stream, for as long as the object lives; then puts back the logger's level
// and writer and the Qt message handler it found.

#include "tavlogger.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace corvanetest {

class LogCapture
{
public:
    struct Line
    {
        TavLogger::Severity severity;
        QString text;
    };

    // Sets the logger's level for the capture (7 lets every line through).
    explicit LogCapture(int level = 7);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Line> lines() const { return m_lines; }
    // Logger lines of one severity, in order.
    QStringList texts(TavLogger::Severity severity) const;
    QStringList errors() const { return texts(TavLogger::Severity::Error); }
    // Logger lines other than errors (debug and warning), in order.
    QStringList nonErrors() const;
    // Qt debug-stream and warning lines, in order.
    QStringList qtMessages() const { return m_qtMessages; }
    // Every captured text, logger lines and Qt messages, in the order they were written.
    QStringList all() const { return m_all; }
    // How many logger lines of `severity` start with `prefix`.
    int count(TavLogger::Severity severity, const QString &prefix) const;
    void clear();

private:
    static void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);

    int m_previousLevel;
    QtMessageHandler m_previousHandler;
    QList<Line> m_lines;
    QStringList m_qtMessages;
    QStringList m_all;
};

} // namespace corvanetest
