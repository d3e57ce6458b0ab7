#pragma once

#include <QJsonDocument>
#include <QString>
#include <QStringList>

// The one way the benchmarks run a measure in a child process of their own: the child's
// standard error is passed through, and its result is the last line of its standard
// output, one JSON document.
struct ChildResult
{
    bool finished = false;  // ended within the time allowed (a child that did not is killed)
    bool succeeded = false; // finished, exit code 0
    int exitCode = -1;
    QJsonDocument lastLine; // null when the last line is not JSON
};

ChildResult runChild(const QString &program, const QStringList &arguments, int timeoutMs);
