#pragma once

#include <QString>
#include <QStringList>

// The command line of corvane-sim.
struct SimOptions
{
    QString bind = QStringLiteral("127.0.0.1");
    int port = 0;
    QString tlsCert;
    QString tlsKey;
    QString usersFile;
    QStringList basicUsers; // USER:PASSWORD
    QStringList sipUsers;   // USER:SIPNAME:SIPPASSWORD
    int delayMs = 0;
    bool stdinWatch = false;
    bool quiet = false;

    bool tls() const { return !tlsCert.isEmpty(); }
};

// Result of parsing: options, or a message for the user and whether it is help text.
struct SimOptionsResult
{
    SimOptions options;
    QString message;
    bool ok = false;
    bool helpRequested = false;
    bool versionRequested = false; // message holds the version text
};

SimOptionsResult parseSimOptions(const QStringList &arguments);
QString simUsage();
// --version: the simulator's version, Qt's and cpp-httplib's.
QString simVersionText();
