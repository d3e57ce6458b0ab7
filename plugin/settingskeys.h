#pragma once

#include <QStringList>

#include <cstddef>
#include <string>

// Every configuration key the plug-in reads, by name, and whether the plug-in declares it
// (installs it when it starts) or only reads a key the host declares or leaves undeclared.
// Per-account keys are patterns with %1 for the account, 1 to kAccountCount.
namespace SettingsKeys {

// Declared by the plug-in.
constexpr char kEnable[] = "CvOvqEnable";
constexpr char kServerAddress[] = "CvOvqServerAddress";
constexpr char kServerType[] = "CvOvqServerType";
constexpr char kServerPort[] = "CvOvqServerPort";
constexpr char kServerVersion[] = "PrivacyCvOvqServerVersion";
constexpr char kAccountAuthMethod[] = "Account%1OvqAuthMethod";
constexpr char kAccountUser[] = "Account%1OvqUser";
constexpr char kAccountPassword[] = "Account%1OvqPwd";
constexpr char kSipPassword[] = "SIPGroup%1AuthenticationPassword";
constexpr char kSipName[] = "SIPGroup%1AuthenticationName";

// Read but declared by the host.
constexpr char kPlatformMode[] = "PlatformMode";
constexpr char kRequestTimeout[] = "PrivacyNetworkExpiredTime";
constexpr char kVerifyPeer[] = "HttpVerifyPeer";
constexpr char kVerifyHostName[] = "DeviceSecurityHostnameVerifyEnable";
constexpr char kConnectTimeout[] = "DeviceNetworkConnectExpiredTime";
constexpr char kUserAgentTemplate[] = "DeviceNetworkHttpCustomUserAgent";
constexpr char kPhoneModel[] = "CurrentPhoneModel";
constexpr char kSoftwareBuild[] = "CurrentSoftwareBuild";
constexpr char kSoftwareVersion[] = "CurrentSoftwareVersion";
constexpr char kMacAddress[] = "CurrentEnetcfgMacaddr";
constexpr char kSerialNumber[] = "CurrentFabSerialNumber";

// Read, declared by nobody: absent unless a deployment sets them.
constexpr char kMaxReplyBytes[] = "CvOvqMaxReplyBytes";
constexpr char kMaxTotalReplyBytes[] = "CvOvqMaxTotalReplyBytes";
constexpr char kPersonalNamespace[] = "CvOvqPersonalNamespace";
constexpr char kHttp2Enable[] = "CvOvqHttp2Enable";

constexpr int kAccountCount = 20;

enum class Use
{
    Declared, // the plug-in installs it when it starts
    ReadOnly, // the plug-in reads it; the host declares it, or nobody does
};

struct Key
{
    const char *name; // a pattern with %1 when perAccount
    Use use;
    bool perAccount;
};

inline constexpr Key kKeys[] = {
    {kEnable, Use::Declared, false},
    {kServerAddress, Use::Declared, false},
    {kServerType, Use::Declared, false},
    {kServerPort, Use::Declared, false},
    {kServerVersion, Use::Declared, false},
    {kAccountAuthMethod, Use::Declared, true},
    {kAccountUser, Use::Declared, true},
    {kAccountPassword, Use::Declared, true},
    {kSipPassword, Use::Declared, true},
    {kSipName, Use::Declared, true},
    {kPlatformMode, Use::ReadOnly, false},
    {kRequestTimeout, Use::ReadOnly, false},
    {kVerifyPeer, Use::ReadOnly, false},
    {kVerifyHostName, Use::ReadOnly, false},
    {kConnectTimeout, Use::ReadOnly, false},
    {kUserAgentTemplate, Use::ReadOnly, false},
    {kPhoneModel, Use::ReadOnly, false},
    {kSoftwareBuild, Use::ReadOnly, false},
    {kSoftwareVersion, Use::ReadOnly, false},
    {kMacAddress, Use::ReadOnly, false},
    {kSerialNumber, Use::ReadOnly, false},
    {kMaxReplyBytes, Use::ReadOnly, false},
    {kMaxTotalReplyBytes, Use::ReadOnly, false},
    {kPersonalNamespace, Use::ReadOnly, false},
    {kHttp2Enable, Use::ReadOnly, false},
};

// A per-account key for one account ("Account%1OvqUser", 3 -> "Account3OvqUser").
inline QString accountKey(const char *pattern, unsigned int account)
{
    return QString::fromLatin1(pattern).arg(account);
}

// The same key as the configuration store names it, made without text formatting: the
// plug-in reads account keys for every request.
inline std::string accountStoreKey(const char *pattern, unsigned int account)
{
    std::string key(pattern);
    const std::size_t at = key.find("%1");
    if (at != std::string::npos)
        key.replace(at, 2, std::to_string(account));
    return key;
}

// Every key name of that use, per-account keys spelled out for accounts 1 to kAccountCount,
// in the order of kKeys (accounts grouped, as the plug-in declares them).
inline QStringList names(Use use)
{
    QStringList all;
    for (const Key &key : kKeys) {
        if (key.use != use || key.perAccount)
            continue;
        all.append(QString::fromLatin1(key.name));
    }
    for (unsigned int account = 1; account <= kAccountCount; ++account) {
        for (const Key &key : kKeys) {
            if (key.use == use && key.perAccount)
                all.append(accountKey(key.name, account));
        }
    }
    return all;
}

} // namespace SettingsKeys
