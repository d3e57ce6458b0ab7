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
    // Most lines have nothing to escape: they keep their text without a copy.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar ch) { return isControl(ch.unicode()); }))
        return text;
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

// The ways HTML and XML escapers write the five characters they escape: named entities with
// the apostrophe as "&#39;", "&#039;" (PHP), "&apos;" (XML) or "&#x27;"; or every one as a
// decimal or a hexadecimal reference.
constexpr int htmlStyles = 6;

QString htmlEscaped(const QString &text, int style)
{
    static const char *const apostrophes[] = {"&#39;", "&#039;", "&apos;", "&#x27;"};
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char *named = nullptr;
        switch (ch.unicode()) {
        case '&':
            named = "&amp;";
            break;
        case '<':
            named = "&lt;";
            break;
        case '>':
            named = "&gt;";
            break;
        case '"':
            named = "&quot;";
            break;
        case '\'':
            named = style < 4 ? apostrophes[style] : "";
            break;
        default:
            out += ch;
            continue;
        }
        if (style < 4)
            out += QLatin1String(named);
        else if (style == 4)
            out += QStringLiteral("&#%1;").arg(ch.unicode());
        else
            out += QStringLiteral("&#x%1;").arg(ch.unicode(), 0, 16);
    }
    return out;
}

} // namespace

QString logText(const QString &text, const QStringList &secrets)
{
    QString out = urlForLog(text);
    if (secrets.isEmpty())
        return escaped(out);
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
    // "scheme://user:password@" loses ":password", wherever a URL stands in the text. Text
    // without an "@" has no user info: it is not searched.
    if (!url.contains(QLatin1Char('@')))
        return url;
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
