#pragma once

#include <QHttpPart>
#include <QList>
#include <QMetaType>
#include <QString>

#include <cstring>
#include <map>

// One HTTP request, from the request translator to the transport.
struct HttpMessage
{
    HttpMessage() : seq(0), op(0), partType(0), valid(false), accountIndex(0) {}

    HttpMessage(const HttpMessage &other)
        : seq(other.seq), hash(other.hash), op(other.op), url(other.url), query(other.query),
          body(other.body), parts(other.parts), partType(other.partType), header(other.header),
          valid(other.valid), accountIndex(other.accountIndex), username(other.username),
          password(other.password)
    {}

    HttpMessage &operator=(const HttpMessage &other) = default;
    // A record crosses queued connections and the in-flight table: moving it hands over
    // its maps and strings instead of copying them.
    HttpMessage(HttpMessage &&other) = default;
    HttpMessage &operator=(HttpMessage &&other) = default;

    ~HttpMessage() {}

    quint32 seq;
    QString hash;
    int op;
    QString url;
    std::map<QString, QString> query;
    QString body;
    QList<QHttpPart> parts;
    int partType;
    std::map<QString, QString> header;
    bool valid;
    quint32 accountIndex;
    QString username;
    QString password;
};

// Whether `name` can be the name of a `header` entry: an HTTP token. A name holding ":",
// a space or a control character would write a header line of its own.
inline bool isHttpHeaderName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!alnum && (u == 0 || u > 0x7e || !std::strchr("!#$%&'*+-.^_`|~", char(u))))
            return false;
    }
    return true;
}

Q_DECLARE_METATYPE(HttpMessage)
