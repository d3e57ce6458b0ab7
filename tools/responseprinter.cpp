#include "responseprinter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// `text` as JSON string content (escaped, without the quotes), in Qt's own escaping.
QString jsonEscaped(const QString &text)
{
    // A one-element array is the shortest document Qt will encode a lone string in.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.constData() + 2, array.size() - 4);
}

// Characters escaped at a time: a large body is never copied whole on its way out.
constexpr int kEscapePiece = 64 * 1024;

void writeJsonString(QTextStream &out, const QString &text)
{
    out << QLatin1Char('"');
    for (int at = 0; at < text.size();) {
        int take = qMin(kEscapePiece, text.size() - at);
        // Never part a surrogate pair.
        if (at + take < text.size() && text.at(at + take - 1).isHighSurrogate())
            --take;
        out << jsonEscaped(text.mid(at, take));
        at += take;
    }
    out << QLatin1Char('"');
}

bool prettyXml(const QString &body, QString *out)
{
    QXmlStreamReader reader(body);
    // Keep prefixes and xmlns attributes as written instead of renaming namespaces.
    reader.setNamespaceProcessing(false);
    QByteArray buffer;
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            return false;
        if (reader.isWhitespace())
            continue;
        writer.writeCurrentToken(reader);
    }
    if (reader.hasError())
        return false;
    *out = QString::fromUtf8(buffer);
    return true;
}

QString statusMeaning(int code)
{
    if (code == 200)
        return QStringLiteral("ok");
    if (code == 4)
        return QStringLiteral("cancelled or timed out");
    if (code == 0)
        return QStringLiteral("no HTTP answer");
    return QStringLiteral("failed");
}

} // namespace

void writeResponseJsonLine(QTextStream &out, const NetWorkResponse &response)
{
    // Written by hand to keep the fields in record order.
    out << QStringLiteral("{\"seq\":%1,\"code\":%2,\"body\":").arg(response.seq).arg(response.code);
    writeJsonString(out, response.body);
    out << QStringLiteral(",\"kind\":%1,\"valid\":%2}\n")
               .arg(response.kind)
               .arg(response.valid ? QStringLiteral("true") : QStringLiteral("false"));
}

QString prettyBody(const QString &body)
{
    const QString trimmed = body.trimmed();
    if (trimmed.startsWith(QLatin1Char('<'))) {
        QString xml;
        if (prettyXml(trimmed, &xml))
            return xml;
    } else if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
        const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8());
        if (!document.isNull())
            return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    }
    return body;
}

QString responsePrettyText(const NetWorkResponse &response)
{
    QString text;
    if (!response.valid)
        text = QStringLiteral("refused before sending (seq %1, valid false)\n").arg(response.seq);
    else
        text = QStringLiteral("status %1 %2 (seq %3, kind %4)\n")
                   .arg(response.code)
                   .arg(statusMeaning(response.code))
                   .arg(response.seq)
                   .arg(response.kind);
    const QString body = prettyBody(response.body);
    if (!body.isEmpty()) {
        text += body;
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
    }
    return text;
}
