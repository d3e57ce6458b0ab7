/*
 * Fills the device's User-Agent template from the configuration store. Each placeholder is
 * replaced wherever it occurs, and an unset value replaces it with nothing.
 */
#include "useragent.h"

#include "configmgr.h"
#include "settingskeys.h"

QString composeUserAgent(ConfigMgr *config)
{
    using namespace SettingsKeys;
    QString text = config->get<QString>(kUserAgentTemplate, QString());
    if (text.isEmpty())
        return QString();
    text.replace(QStringLiteral("$model"), config->get<QString>(kPhoneModel, QString()));
    text.replace(QStringLiteral("$build"), config->get<QString>(kSoftwareBuild, QString()));
    text.replace(QStringLiteral("$version"), config->get<QString>(kSoftwareVersion, QString()));
    // A MAC configured as "00:1A:2B:3C:4D:5E" goes in as "001a2b3c4d5e".
    text.replace(QStringLiteral("$mac"),
                 config->get<QString>(kMacAddress, QString()).remove(QLatin1Char(':')).toLower());
    text.replace(QStringLiteral("$sn"), config->get<QString>(kSerialNumber, QString()));
    return text;
}
