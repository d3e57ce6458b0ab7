/*
 * Starts a simulator child process and reads its standard output line by line until a "listening
 * on host:port" line gives its URL and port. The process is stopped on request or on destruction.
 * Its standard error is forwarded, discarded or, in capture mode, left buffered for
 * stopAndReadLog.
 */
#include "simulatorprocess.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>

SimulatorProcess::~SimulatorProcess()
{
    stopAndReadLog();
}

QByteArray SimulatorProcess::stopAndReadLog()
{
    // Asks the process to terminate, then kills it after 3 s; each wait is bounded, so stopping
    // takes at most about 6 s.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    // Read after the process has stopped, so everything logged up to its exit is returned; when
    // the channel is forwarded or sent to the null device, nothing is buffered and this is empty.
    return m_process.readAllStandardError();
}

bool SimulatorProcess::start(const QString &program, const QStringList &arguments, LogMode logMode,
                             int timeoutMs, QString *error)
{
    if (!QFileInfo(program).isExecutable()) {
        *error = QStringLiteral("simulator \"%1\" not found").arg(program);
        return false;
    }
    // Capture uses QProcess's default channel mode, so it needs no setup.
    if (logMode == LogMode::Forward)
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else if (logMode == LogMode::Discard)
        m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(timeoutMs)) {
        *error = QStringLiteral("simulator \"%1\" did not start: %2").arg(program, m_process.errorString());
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on (\\S+):(\\d+)\\s*$"));
    // This deadline is separate from the one passed to waitForStarted, so the whole start can take
    // up to twice timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray output;
    while (!deadline.hasExpired()) {
        if (m_process.canReadLine()) {
            output = m_process.readLine();
            const QRegularExpressionMatch match = listening.match(QString::fromLocal8Bit(output));
            if (match.hasMatch()) {
                m_port = match.captured(2).toInt();
                m_url = match.captured(1) + QLatin1Char(':') + match.captured(2);
                return true;
            }
            // A line that does not match is dropped, and the next line is read.
            continue;
        }
        // Once the process has exited and no full line is buffered, the port wait stops at once.
        if (m_process.state() == QProcess::NotRunning)
            break;
        // The wait is at least 1 ms, so waitForReadyRead is never given zero or a negative value.
        m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    *error = m_process.state() == QProcess::NotRunning
                 ? QStringLiteral("simulator \"%1\" ended with status %2 before listening")
                       .arg(program)
                       .arg(m_process.exitCode())
                 : QStringLiteral("simulator \"%1\" did not report its port in time").arg(program);
    return false;
}
