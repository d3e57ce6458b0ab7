/*
 * Runs a program to completion within a time limit and keeps its exit state and the JSON of its
 * last standard output line.
 */
#include "childprocess.h"

#include <QProcess>

ChildResult runChild(const QString &program, const QStringList &arguments, int timeoutMs)
{
    ChildResult result;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    // On timeout the child is killed and given two seconds to end; finished and succeeded both
    // stay false.
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished(2000);
        return result;
    }
    result.finished = true;
    result.exitCode = child.exitCode();
    result.succeeded = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    // Trimming first keeps a trailing newline from making the last line empty.
    result.lastLine = QJsonDocument::fromJson(child.readAllStandardOutput().trimmed().split('\n').last());
    return result;
}
