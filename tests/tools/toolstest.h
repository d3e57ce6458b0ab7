#pragma once

// Helpers for the end-to-end tests: the corvane and corvane-sim binaries as child
// processes, settings files and a self-signed certificate made with the openssl CLI.

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace toolstest {

struct RunResult
{
    bool finished = false; // exited normally within the time allowed
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs corvane with `arguments`. CORVANE_CONFIG is removed from the environment unless
// `environment` sets it.
RunResult runCorvane(const QStringList &arguments, const QMap<QString, QString> &environment = {},
                     int timeoutMs = 60000);
RunResult runSim(const QStringList &arguments, int timeoutMs = 10000);
// Runs corvane through the shell, so that an argument can hold bytes that are not UTF-8:
// `shellArguments` is shell text appended to the command.
RunResult runCorvaneRaw(const QString &shellArguments, int timeoutMs = 60000);

// Writes key=value lines to `path`.
bool writeSettings(const QString &path, const QMap<QString, QString> &settings);

// A self-signed certificate for 127.0.0.1 in `dir`: dir/cert.pem and dir/key.pem.
bool makeSelfSignedCert(const QString &dir);

// The text of the element `name` in every place it occurs.
QStringList elementTexts(const QString &xml, const QString &name);

} // namespace toolstest
