#include "personalcontactxml.h"

#include <QJsonValue>
#include <QXmlStreamWriter>

QString personalContactXml(const QJsonObject &request, const QString &xmlNamespace)
{
    // Written to a string rather than a byte buffer: that spares the writer its text
    // encoder, which costs more than the rest of the document. A string writer leaves
    // the encoding out of the declaration, so the declaration is ours; the document is
    // byte for byte what the writer gives on a UTF-8 byte buffer.
    QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    QXmlStreamWriter writer(&body);
    writer.setAutoFormatting(true);
    writer.writeStartElement(QStringLiteral("Personal"));
    writer.writeAttribute(QStringLiteral("xmlns"), xmlNamespace);
    writer.writeStartElement(QStringLiteral("entry"));
    // The writer escapes markup characters and drops characters XML cannot carry.
    for (const QString &member : {QStringLiteral("name"), QStringLiteral("number")}) {
        if (request.contains(member))
            writer.writeTextElement(member, request.value(member).toString());
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return body;
}
