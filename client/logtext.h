#pragma once

// Text from outside (a server's body, reason phrase or redirect target, Qt's error
// strings, URLs built from settings) made fit for one log line.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace corvaneclient {

// `text` with every secret replaced by "<redacted>", every URL's password left out, and
// every control character written as an escape ("\r", "\n", "\t", "\x1b", "\u2028"), so
// that one server reply stays one log line and cannot write lines of its own.
QString logText(const QString &text, const QStringList &secrets = QStringList());

// Text without the password of any URL's user info ("http://user@host/..."); also for a
// URL that does not parse.
QString urlForLog(const QString &url);

// What must never reach a log line for a request: its "Authorization" value, the Base64
// credential inside it, the password, and the passwords of URLs' user info; each also in the
// forms a server may echo it in (JSON's "\/" escape, percent-encoding, HTML and XML
// entities, Base64). Kept as given; the forms are worked out only when a line is logged.
struct RequestSecrets
{
    QByteArray authorization;
    QByteArray credential;
    QString password;
    QStringList urlPasswords;

    bool isEmpty() const;
    QStringList forms() const;
};

// The forms of RequestSecrets{authorization, credential, password, {urlPassword}}.
QStringList requestSecrets(const QByteArray &authorization, const QByteArray &credential,
                           const QString &password, const QString &urlPassword);

} // namespace corvaneclient
