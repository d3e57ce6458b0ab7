#pragma once

#include <QString>

#include <map>
#include <string>

// The users the simulator accepts, and the check of an "Authorization" header.
//
// Two schemes are understood: Basic (user and password) and the SIP-credential scheme
// `HexmoorSIP basic="<base64(user:sip password)>", sipUser="<base64(sip name)>"`.
class UserStore
{
public:
    struct User
    {
        QString password; // Basic; empty when the user has no Basic credentials
        bool basic = false;
        QString sipName; // SIP-credential scheme
        QString sipPassword;
        bool sip = false;
    };

    // "USER:PASSWORD". The password may hold colons; the user may not.
    bool addBasic(const QString &userText, QString *error);
    // "USER:SIPNAME:SIPPASSWORD". The SIP password may hold colons.
    bool addSip(const QString &userText, QString *error);
    // Lines "user USER:PASSWORD" or "sip USER:SIPNAME:SIPPASSWORD"; "#" starts a comment.
    bool loadFile(const QString &path, QString *error);

    bool isEmpty() const { return m_users.empty(); }
    std::size_t size() const { return m_users.size(); }

    // The user whose credentials the header carries; empty when it proves nobody.
    QString authenticate(const std::string &authorization) const;

private:
    QString authenticateBasic(const QByteArray &credentials) const;
    QString authenticateSip(const QByteArray &parameters) const;

    std::map<QString, User> m_users;
};
