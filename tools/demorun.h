#pragma once

#include "cliarguments.h"
#include "xmlfacts.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <functional>

class PluginHost;

// `corvane demo`: starts corvane-sim on a free loopback port with fresh credentials,
// runs every operation through the real plug-in in a sensible order and prints a table.
class DemoRun
{
public:
    explicit DemoRun(const CliArguments &arguments);
    // 0 when every step got the status and answer it should; 1 otherwise; 2 when the
    // simulator or the plug-in could not be started.
    int run();

private:
    // What earlier steps found out, handed to the later steps that use it.
    struct Findings
    {
        int contacts = 0;
        int newMessages = 0;
        QString messageId;
        QString callId;
    };
    struct Step
    {
        QString operation;
        // Adds the request's fields from what earlier steps found.
        std::function<void(const Findings &, QJsonObject &)> prepare;
        // Checks the answer and notes what later steps need; returns a few words on
        // what came back.
        std::function<QString(const XmlFacts &, Findings &, bool *ok)> check;
    };
    struct Outcome
    {
        QString status;
        QString what;
        bool ok = false;
    };

    static QList<Step> steps();
    // Runs one step against the running plug-in.
    static Outcome runStep(PluginHost &host, const Step &step, quint32 seq, Findings &findings,
                           qint64 *elapsedUs);
    // The simulator's users file, with fresh credentials.
    bool writeUsersFile(QString *error);
    // The plug-in's settings for the simulator on `port`, with the same credentials.
    bool writeSettingsFile(int port, QString *error);
    static bool writePrivateFile(const QString &path, const QByteArray &content, QString *error);

    CliArguments m_arguments;
    QTemporaryDir m_dir;
    QString m_settingsPath;
    QString m_usersPath;
    QString m_password;
    QString m_sipPassword;
};
