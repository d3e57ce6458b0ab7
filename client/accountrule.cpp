/*
 * Reads an account's credential settings from ConfigMgr and sorts the empty ones into those for
 * which the account is refused and those sent as empty text. Values are read under accountStoreKey
 * names, while the lists hold accountKey names. Only one scheme's fields are filled: the Basic
 * password, or the SIP name and password.
 */
#include "accountrule.h"

#include "configmgr.h"
#include "settingskeys.h"

AccountCredentials accountCredentials(ConfigMgr *config, unsigned int account)
{
    using namespace SettingsKeys;
    const auto read = [config, account](const char *pattern) {
        return config->get<QString>(accountStoreKey(pattern, account), QString());
    };
    const auto empty = [account](const char *pattern) { return accountKey(pattern, account); };

    AccountCredentials credentials;
    credentials.account = account;
    credentials.user = read(kAccountUser);
    // A missing auth method reads as 0, which selects the SIP-credential scheme.
    credentials.basic = config->get<int>(accountStoreKey(kAccountAuthMethod, account), 0) != 0;
    // Without a user the request builder refuses the account.
    if (credentials.user.isEmpty())
        credentials.refusing.append(empty(kAccountUser));
    // The Basic path returns early, leaving the SIP fields empty. A user with no password gives
    // sentEmpty with the password key and an empty refusing list, so refused() is false.
    if (credentials.basic) {
        credentials.password = read(kAccountPassword);
        if (credentials.password.isEmpty())
            credentials.sentEmpty.append(empty(kAccountPassword));
        return credentials;
    }
    // The SIP-credential scheme needs the SIP name; an empty SIP password is sent as it is.
    credentials.sipName = read(kSipName);
    credentials.sipPassword = read(kSipPassword);
    if (credentials.sipName.isEmpty())
        credentials.refusing.append(empty(kSipName));
    if (credentials.sipPassword.isEmpty())
        credentials.sentEmpty.append(empty(kSipPassword));
    return credentials;
}
