#pragma once

#include "cliarguments.h"

#include <QString>
#include <QStringList>

// Runs the CorVane plug-in inside this process the way a telephone's host does:
// configuration first, then the library, start, and one turn of the event loop so that
// the proxy manager builds the client. Stops the plug-in and drops the client when it
// goes away (before the application object does).
class PluginHost
{
public:
    struct Options
    {
        QString pluginPath;
        QString root;
        QString fallbackRoot;
        QString configFile;
        KeyValueList settings;
    };

    PluginHost() = default;
    ~PluginHost();
    PluginHost(const PluginHost &) = delete;
    PluginHost &operator=(const PluginHost &) = delete;

    // False with a one-line *error naming the cause and what to change.
    bool start(const Options &options, QString *error);

    // The request time-out the plug-in applies, in seconds.
    static int requestTimeoutSeconds();

    // The warnings of the plug-in's server-URL function, asked once more: they name the
    // setting it did not take and why, so the rule stays in one place, the plug-in.
    static QStringList serverUrlWarnings();

private:
    bool applySettings(const Options &options, QString *error);
    bool checkDeviceTree(const Options &options, QString *error);
    bool loadPlugin(const QString &path, QString *error);
    bool waitForClient(QString *error);

    bool m_started = false;
};
