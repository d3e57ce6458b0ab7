#pragma once

#include <QString>
#include <QStringList>

class ConfigMgr;

// What the plug-in makes of an account's settings when a request names it.
struct AccountCredentials
{
    unsigned int account = 0;
    QString user;       // "Account<N>OvqUser"
    bool basic = false; // "Account<N>OvqAuthMethod" is not 0: Basic; otherwise the SIP-credential scheme
    // Empty keys for which the plug-in refuses the account's requests (nothing is sent).
    QStringList refusing;
    // Empty keys the plug-in sends as empty text: the server will most likely refuse them.
    QStringList sentEmpty;
    // The values the request is sent with: the Basic password, or the SIP name and password.
    QString password;
    QString sipName;
    QString sipPassword;

    bool refused() const { return !refusing.isEmpty(); }
};

AccountCredentials accountCredentials(ConfigMgr *config, unsigned int account);
