#include "personalcontactxml.h"

#include <QByteArray>
#include <QJsonValue>
#include <QXmlStreamWriter>

QString personalContactXml(const QJsonObject &request, const QString &xmlNamespace)
{
    QByteArray buffer;
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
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
    return QString::fromUtf8(buffer.constData());
}
