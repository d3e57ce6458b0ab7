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

// The ways HTML and XML write the five characters they escape: named, decimal, decimal with
// leading zeros (PHP's "&#039;"), hexadecimal, and named with XML's "&apos;".
constexpr int htmlStyles = 5;

QString htmlEscaped(const QString &text, int style)
{
    struct Entity
    {
        QChar c;
        const char *named;
    };
    static const Entity entities[] = {{QLatin1Char('&'), "&amp;"},
                                      {QLatin1Char('<'), "&lt;"},
                                      {QLatin1Char('>'), "&gt;"},
                                      {QLatin1Char('"'), "&quot;"},
                                      {QLatin1Char('\''), "&#39;"}};
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const Entity *entity = nullptr;
        for (const Entity &candidate : entities) {
            if (candidate.c == ch)
                entity = &candidate;
        }
        if (!entity) {
            out += ch;
            continue;
        }
        const int code = ch.unicode();
        if (style == 4 && ch == QLatin1Char('\''))
            out += QLatin1String("&apos;");
        else if (style == 0 || style == 4)
            out += QLatin1String(entity->named);
        else if (style == 1)
            out += QStringLiteral("&#%1;").arg(code);
        else if (style == 2)
            out += QStringLiteral("&#%1;").arg(code, 3, 10, QLatin1Char('0'));
        else
            out += QStringLiteral("&#x%1;").arg(code, 0, 16);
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

bool RequestSecrets::isEmpty() const
{
    return authorization.isEmpty() && credential.isEmpty() && password.isEmpty() && urlPasswords.isEmpty();
}

QStringList RequestSecrets::forms() const
{
    QStringList secrets;
    const auto add = [&secrets](const QString &secret) {
        if (!secret.isEmpty() && !secrets.contains(secret))
            secrets.append(secret);
    };
    // Base64 text with "/" written as "\/", as JSON encoders may (PHP's does by default).
    const auto jsonEscaped = [](QString text) {
        return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('/'), QLatin1String("\\/"))
            .replace(QLatin1Char('"'), QLatin1String("\\\""));
    };
    const auto secretForms = [&](const QString &secret) {
        add(secret);
        add(jsonEscaped(secret));
        // Percent-encoded: logText matches without regard to case, so "%2f" is "%2F".
        add(QString::fromLatin1(QUrl::toPercentEncoding(secret)));
        for (int style = 0; style < htmlStyles; ++style)
            add(htmlEscaped(secret, style));
    };
    for (const QByteArray &value : {authorization, credential}) {
        add(QString::fromUtf8(value));
        add(jsonEscaped(QString::fromUtf8(value)));
    }
    secretForms(password);
    if (!password.isEmpty()) {
        const QString base64 = QString::fromLatin1(password.toUtf8().toBase64());
        add(base64);
        add(jsonEscaped(base64));
    }
    for (const QString &urlPassword : urlPasswords)
        secretForms(urlPassword);
    return secrets;
}

QStringList requestSecrets(const QByteArray &authorization, const QByteArray &credential,
                           const QString &password, const QString &urlPassword)
{
    return RequestSecrets{authorization, credential, password,
                          urlPassword.isEmpty() ? QStringList() : QStringList{urlPassword}}
        .forms();
}

} // namespace corvaneclient
