#include "logtext.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace corvaneclient {

namespace {

bool isControl(ushort c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const ushort c = ch.unicode();
        if (!isControl(c)) {
            out += ch;
        } else if (c == '\r') {
            out += QLatin1String("\\r");
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else if (c == '\t') {
            out += QLatin1String("\\t");
        } else if (c <= 0xff) {
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

} // namespace

QString logText(const QString &text, const QStringList &secrets)
{
    QString out = urlForLog(text);
    // Longest first: a password can be part of the value that carries it.
    QStringList ordered = secrets;
    std::sort(ordered.begin(), ordered.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : qAsConst(ordered)) {
        if (!secret.isEmpty())
            out.replace(secret, QStringLiteral("<redacted>"), Qt::CaseInsensitive);
    }
    return escaped(out);
}

QString urlForLog(const QString &url)
{
    // "scheme://user:password@" loses ":password", wherever a URL stands in the text.
    static const QRegularExpression userInfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:\\s]*):[^/?#@\\s]*@"));
    QString out = url;
    out.replace(userInfo, QStringLiteral("\\1@"));
    return out;
}

QStringList requestSecrets(const QByteArray &authorization, const QByteArray &credential,
                           const QString &password, const QString &urlPassword)
{
    QStringList secrets;
    for (const QString &secret : {QString::fromUtf8(authorization), QString::fromUtf8(credential), password,
                                  urlPassword, QString::fromLatin1(QUrl::toPercentEncoding(urlPassword))}) {
        if (!secret.isEmpty() && !secrets.contains(secret))
            secrets.append(secret);
    }
    return secrets;
}

} // namespace corvaneclient
