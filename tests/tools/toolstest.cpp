/*
 * Runs the command-line tools as child processes with a timeout, and provides file helpers for the
 * end-to-end tests. Every runner goes through run(). run() returns a default RunResult (finished
 * false, exit code -1, no output) when the program fails to start or outlives its timeout.
 * runCorvane and runCorvaneRaw start from the system environment with CORVANE_CONFIG removed.
 * runSim passes the system environment unchanged.
 */
#include "toolstest.h"

#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

namespace toolstest {

namespace {

RunResult run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
              int timeoutMs)
{
    RunResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // A failed start returns the default result; the same timeout is then allowed again for the
    // run itself.
    if (!process.waitForStarted(timeoutMs))
        return result;
    // Closing stdin means a tool that reads input sees end of file instead of waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // The killed process is reaped for up to 5 s, and its output is dropped.
        process.waitForFinished(5000);
        return result;
    }
    // A crash counts as not finished, even though the exit code and output are still filled in.
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

RunResult runCorvane(const QStringList &arguments, const QMap<QString, QString> &environment, int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CORVANE_CONFIG"));
    // Map entries override system values, which is how a test puts CORVANE_CONFIG back.
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    return run(QStringLiteral(CORVANE_CLI_PATH), arguments, env, timeoutMs);
}

RunResult runCorvaneRaw(const QString &shellArguments, int timeoutMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CORVANE_CONFIG"));
    // With sh -c, the word after the script becomes $0, so exec "$0" replaces the shell with the
    // CLI, followed by the raw argument text, which the shell splits and unquotes. For example,
    // "check --root /tmp" runs the CLI with check, --root and /tmp as its arguments.
    return run(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("exec \"$0\" ") + shellArguments,
                QStringLiteral(CORVANE_CLI_PATH)},
               env, timeoutMs);
}

RunResult runSim(const QStringList &arguments, int timeoutMs)
{
    return run(QStringLiteral(CORVANE_SIM_PATH), arguments, QProcessEnvironment::systemEnvironment(),
               timeoutMs);
}

bool writeSettings(const QString &path, const QMap<QString, QString> &settings)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        file.write((it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n')).toUtf8());
    return true;
}

bool makeSelfSignedCert(const QString &dir)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral(CORVANE_OPENSSL_PATH),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                   dir + QStringLiteral("/cert.pem"), QStringLiteral("-days"), QStringLiteral("30"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // The merged output is discarded; success needs a normal exit with code 0 within 60 s.
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

QStringList elementTexts(const QString &xml, const QString &name)
{
    QStringList texts;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        // IncludeChildElements gathers the text of nested elements too; elements match on their
        // local name.
        if (reader.isStartElement() && reader.name() == name)
            texts.append(reader.readElementText(QXmlStreamReader::IncludeChildElements));
    }
    return texts;
}

} // namespace toolstest
