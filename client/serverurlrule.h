#pragma once

#include "proxymanager.h"

#include <QString>
#include <QStringList>

class ConfigMgr;

// The plug-in's rules for the server's base URL, as data: the plug-in logs the reasons,
// `corvane check` reports them. Every host service comes in as an argument (see
// corvane_rules in CMakeLists.txt).

struct ServerUrlDecision
{
    QString url;         // empty: the plug-in gives no server URL
    QStringList reasons; // why there is none, each naming the setting to change
    // No address at all: the normal state of a device without the service, which the
    // plug-in does not log.
    bool addressUnset = false;
    // Set when `url` is given but does not parse (a port in the address, an IPv6 address
    // without brackets): the plug-in takes it, and every request to it fails.
    QString unusable;
};

// From "CvOvqServerAddress", "CvOvqServerPort" and "CvOvqServerType".
ServerUrlDecision decideServerUrl(ConfigMgr *config);

// Why the URL validator registered for `type` refuses `url` (the scheme, then the
// service switches); empty when it accepts.
QStringList urlRefusals(ConfigMgr *config, ProxyType type, const QString &url);

// The service switches: the plug-in serves only while "PlatformMode" is 2 and
// "CvOvqEnable" is on. Empty when both hold; otherwise each that does not, named.
QStringList serviceSwitchRefusals(ConfigMgr *config);
