/*
 * Runs the wrk load generator against a URL with two threads, the given connections and duration,
 * a five-second timeout and each header as -H. It reads the Requests/sec figure from the output. A
 * missing program, a run that does not finish, a failed exit or no figure gives a problem with no
 * figure. Output mentioning Non-2xx or Socket errors gives both a figure and a problem.
 */
#include "wrkrun.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace wrkrun {

Result run(const QString &url, const QList<QPair<QByteArray, QByteArray>> &headers, int seconds,
           int connections)
{
    Result result;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("wrk"));
    if (program.isEmpty()) {
        result.problem = QStringLiteral("wrk is not installed (make setup installs it)");
        return result;
    }
    QStringList arguments{QStringLiteral("-t2"), QStringLiteral("-c%1").arg(connections),
                          QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--timeout"),
                          QStringLiteral("5s")};
    for (const auto &header : headers) {
        arguments << QStringLiteral("-H")
                  << QString::fromUtf8(header.first) + QStringLiteral(": ") +
                         QString::fromUtf8(header.second);
    }
    arguments << url;
    // Only the copy kept for the notes is masked; wrk itself gets the real header. Any argument
    // starting with "Authorization:", in any case, is masked.
    QStringList shown = arguments;
    for (QString &argument : shown) {
        // Never print credentials.
        if (argument.startsWith(QStringLiteral("Authorization:"), Qt::CaseInsensitive))
            argument = QStringLiteral("Authorization: ...");
    }
    result.command = QStringLiteral("wrk ") + shown.join(QLatin1Char(' '));

    QProcess wrk;
    wrk.start(program, arguments);
    // Fifteen seconds beyond the run: for -d10s the wait is 25 s.
    if (!wrk.waitForFinished((seconds + 15) * 1000)) {
        wrk.kill();
        wrk.waitForFinished(2000);
        result.problem = QStringLiteral("wrk did not finish in time");
        return result;
    }
    const QString output = QString::fromUtf8(wrk.readAllStandardOutput());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(output);
    if (wrk.exitCode() != 0 || !match.hasMatch()) {
        result.problem = QStringLiteral("wrk gave no figure: %1").arg(output.simplified().left(200));
        return result;
    }
    // The figure is still set after errors are seen, so the caller gets both the number and the
    // problem.
    if (output.contains(QStringLiteral("Non-2xx")) || output.contains(QStringLiteral("Socket errors")))
        result.problem = QStringLiteral("wrk saw errors: %1").arg(output.simplified().left(300));
    result.perSecond = match.captured(1).toDouble();
    return result;
}

} // namespace wrkrun
