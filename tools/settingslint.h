#pragma once

#include "cliarguments.h"

#include <QString>
#include <QStringList>

class PluginHost;

// Finds the settings mistakes that would otherwise fail silently: a line without "=",
// a section other than [General], a key the plug-in does not know. Each becomes one
// warning line; none stops the run.
class SettingsLint
{
public:
    // `knownKeys`: the keys the plug-in declared. Empty: unknown keys are not looked for.
    explicit SettingsLint(QStringList knownKeys);

    QStringList checkFile(const QString &path) const;
    QStringList checkSettings(const KeyValueList &settings) const;

    // The known key nearest to `key`, or empty when none is near enough.
    QString nearestKey(const QString &key) const;

    // Keys the host reads that the plug-in does not declare itself.
    static const QStringList &hostKeys();
    // Keys the plug-in reads at every request without declaring them.
    static const QStringList &undeclaredPluginKeys();

private:
    QString unknownKeyText(const QString &key) const;

    QStringList m_knownKeys;
};

// Starts `host` like startHost(), collecting the keys the plug-in declares on the
// way, then writes the settings warnings for the file and --setting on standard error.
bool startHostWithSettingsCheck(PluginHost *host, const CliArguments &arguments, QString *error);
