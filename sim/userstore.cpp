/*
 * Holds the accepted users in a map keyed by user name and decides which of them an Authorization
 * header proves. Users come from addBasic and addSip, and loadFile sends each line to one of these
 * two. One name can gain both Basic and SIP credentials, and a later entry of the same kind
 * replaces that kind's secrets. authenticate splits the header into scheme and rest and passes the
 * rest to the Basic or SIP check. Each check decodes base64, looks up the name and compares the
 * secret with sameSecret; every failure yields an empty name.
 */
#include "userstore.h"

#include <QFile>
#include <QMap>
#include <QTextStream>

#include <algorithm>

namespace {

// Compares without an early exit, so that the time taken does not tell how much matched.
bool sameSecret(const QString &given, const QString &expected)
{
    const QByteArray a = given.toUtf8();
    const QByteArray b = expected.toUtf8();
    // Differing lengths fail from the start, yet the loop still runs over the longer length,
    // padding the shorter side with zero bytes. Comparing "ab" with "abc" XORs 'c' against 0.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const int length = std::max(a.size(), b.size());
    for (int i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a.at(i)) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b.at(i)) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

bool decodeBase64(const QByteArray &text, QString *decoded)
{
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    *decoded = QString::fromUtf8(result.decoded);
    return true;
}

// Splits `name=value, name="value"` pairs; commas inside quotes stay in the value.
QMap<QByteArray, QByteArray> authParameters(const QByteArray &text)
{
    // For the text a="x,y", b=z the result is a -> x,y and b -> z. The comma inside the quotes
    // stays in the value, and the space before b is trimmed from its name.
    QMap<QByteArray, QByteArray> parameters;
    int position = 0;
    while (position < text.size()) {
        const int equals = text.indexOf('=', position);
        if (equals < 0)
            break;
        const QByteArray name = text.mid(position, equals - position).trimmed();
        int cursor = equals + 1;
        while (cursor < text.size() && text.at(cursor) == ' ')
            ++cursor;
        QByteArray value;
        if (cursor < text.size() && text.at(cursor) == '"') {
            const int close = text.indexOf('"', cursor + 1);
            // An unterminated quote ends parsing, keeping the pairs already found.
            if (close < 0)
                break;
            value = text.mid(cursor + 1, close - cursor - 1);
            cursor = close + 1;
        } else {
            const int comma = text.indexOf(',', cursor);
            const int end = comma < 0 ? text.size() : comma;
            value = text.mid(cursor, end - cursor).trimmed();
            cursor = end;
        }
        // A repeated name replaces its earlier value.
        parameters.insert(name, value);
        const int comma = text.indexOf(',', cursor);
        if (comma < 0)
            break;
        position = comma + 1;
    }
    return parameters;
}

} // namespace

bool UserStore::addBasic(const QString &userText, QString *error)
{
    const int colon = userText.indexOf(QLatin1Char(':'));
    // A missing colon and an empty user name are both refused. An empty password after the colon
    // is accepted.
    if (colon <= 0) {
        *error = QStringLiteral("a Basic user is USER:PASSWORD");
        return false;
    }
    // operator[] creates the entry or reuses it, so SIP credentials already stored for this name
    // are kept.
    User &user = m_users[userText.left(colon)];
    user.basic = true;
    user.password = userText.mid(colon + 1);
    return true;
}

bool UserStore::addSip(const QString &userText, QString *error)
{
    const int first = userText.indexOf(QLatin1Char(':'));
    const int second = first < 0 ? -1 : userText.indexOf(QLatin1Char(':'), first + 1);
    // Refuses an empty user name, a missing second colon and an empty SIP name. "u:n:p" gives SIP
    // name "n" and password "p", and "u::p" fails.
    if (first <= 0 || second <= first + 1) {
        *error = QStringLiteral("a SIP user is USER:SIPNAME:SIPPASSWORD");
        return false;
    }
    User &user = m_users[userText.left(first)];
    user.sip = true;
    user.sipName = userText.mid(first + 1, second - first - 1);
    user.sipPassword = userText.mid(second + 1);
    return true;
}

bool UserStore::loadFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("users file \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    QTextStream in(&file);
    in.setCodec("UTF-8");
    int lineNumber = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // The count includes blank and comment lines, so reported numbers match the file as shown
        // in an editor.
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int space = line.indexOf(QLatin1Char(' '));
        const QString kind = space < 0 ? line : line.left(space);
        const QString userText = space < 0 ? QString() : line.mid(space + 1).trimmed();
        QString cause;
        bool ok = false;
        if (kind == QLatin1String("user"))
            ok = addBasic(userText, &cause);
        else if (kind == QLatin1String("sip"))
            ok = addSip(userText, &cause);
        else
            cause = QStringLiteral("a line starts with \"user\" or \"sip\"");
        // Loading stops at the first bad line; users added from earlier lines stay in the store.
        if (!ok) {
            // The line itself is not quoted: it holds a password.
            *error = QStringLiteral("users file \"%1\", line %2: %3").arg(path).arg(lineNumber).arg(cause);
            return false;
        }
    }
    return true;
}

QString UserStore::authenticate(const std::string &authorization) const
{
    const QByteArray header = QByteArray::fromStdString(authorization).trimmed();
    const int space = header.indexOf(' ');
    // A header with no space, or one that starts with a space after trimming, carries no scheme.
    if (space <= 0)
        return QString();
    // The scheme is compared in lower case, so "Basic" and "BASIC" are the same scheme.
    const QByteArray scheme = header.left(space).toLower();
    const QByteArray rest = header.mid(space + 1).trimmed();
    if (scheme == "basic")
        return authenticateBasic(rest);
    if (scheme == "hexmoorsip")
        return authenticateSip(rest);
    return QString();
}

QString UserStore::authenticateBasic(const QByteArray &credentials) const
{
    QString decoded;
    if (!decodeBase64(credentials, &decoded))
        return QString();
    const int colon = decoded.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return QString();
    const QString name = decoded.left(colon);
    const auto user = m_users.find(name);
    // A name that has only SIP credentials is refused under Basic.
    if (user == m_users.end() || !user->second.basic)
        return QString();
    return sameSecret(decoded.mid(colon + 1), user->second.password) ? name : QString();
}

QString UserStore::authenticateSip(const QByteArray &parameters) const
{
    const QMap<QByteArray, QByteArray> values = authParameters(parameters);
    QString basic;
    QString sipName;
    // Both parameters must be present and decode; an absent one becomes an empty array before
    // decoding.
    if (!decodeBase64(values.value("basic"), &basic) || !decodeBase64(values.value("sipUser"), &sipName))
        return QString();
    const int colon = basic.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return QString();
    const QString name = basic.left(colon);
    const auto user = m_users.find(name);
    if (user == m_users.end() || !user->second.sip)
        return QString();
    // Both results are computed before they are combined, so the password comparison runs even
    // when the SIP name differs.
    const bool nameMatches = sipName == user->second.sipName;
    const bool passwordMatches = sameSecret(basic.mid(colon + 1), user->second.sipPassword);
    return nameMatches && passwordMatches ? name : QString();
}
