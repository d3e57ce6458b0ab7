#include "personalcontactxml.h"

#include <QJsonValue>

namespace {

// `text` as XML character data or, with `attribute`, as an attribute value: markup
// characters become entities (in attribute values tabs and line breaks too), and
// characters XML cannot carry are left out. This is the escaping of Qt's XML stream
// writer, written out because the writer cost more than the rest of the translation.
void appendEscaped(QString *out, const QString &text, bool attribute)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '<':
            out->append(QLatin1String("&lt;"));
            break;
        case '>':
            out->append(QLatin1String("&gt;"));
            break;
        case '&':
            out->append(QLatin1String("&amp;"));
            break;
        case '"':
            out->append(QLatin1String("&quot;"));
            break;
        case '\t':
            attribute ? out->append(QLatin1String("&#9;")) : out->append(c);
            break;
        case '\n':
            attribute ? out->append(QLatin1String("&#10;")) : out->append(c);
            break;
        case '\r':
            attribute ? out->append(QLatin1String("&#13;")) : out->append(c);
            break;
        default:
            if (c.unicode() > 0x1f && c.unicode() < 0xfffe)
                out->append(c);
            break;
        }
    }
}

} // namespace

QString personalContactXml(const QJsonObject &request, const QString &xmlNamespace)
{
    QString body;
    body.reserve(192 + xmlNamespace.size());
    body.append(QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Personal xmlns=\""));
    appendEscaped(&body, xmlNamespace, true);
    body.append(QLatin1String("\">\n    <entry"));
    bool empty = true;
    for (const QLatin1String member : {QLatin1String("name"), QLatin1String("number")}) {
        const auto value = request.constFind(member);
        if (value == request.constEnd())
            continue;
        body.append(empty ? QLatin1String(">\n        <") : QLatin1String("        <"));
        empty = false;
        body.append(member).append(QLatin1Char('>'));
        appendEscaped(&body, value.value().toString(), false);
        body.append(QLatin1String("</")).append(member).append(QLatin1String(">\n"));
    }
    body.append(empty ? QLatin1String("/>\n</Personal>\n") : QLatin1String("    </entry>\n</Personal>\n"));
    return body;
}
