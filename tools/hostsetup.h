#pragma once

#include "cliarguments.h"

#include <QString>
#include <QStringList>

class PluginHost;

// What corvane needs to bring the plug-in up: where the library, the device tree and
// the settings are.
struct HostOptions
{
    QString pluginPath;
    QString root;
    QString fallbackRoot;
    QString configFile;
    KeyValueList settings;
};

// The plug-in host options the global options and the environment give.
HostOptions hostOptions(const CliArguments &arguments);

// Settings, device tree, library, start and client, in the order a telephone's host
// takes them. False with a one-line *error naming the cause and what to change.
bool startHost(PluginHost &host, const HostOptions &options, QString *error);

// The request time-out the plug-in applies, in seconds.
int requestTimeoutSeconds();
