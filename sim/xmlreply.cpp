/*
 * Builds an XML answer in a memory buffer with QXmlStreamWriter: the constructor writes the
 * declaration and opens the root in the simulator's default namespace. open, close and leaf then
 * append elements in call order and chain. finish() ends the document, which closes any element
 * still open, and returns the text. errorDocument builds an ErrorInfo root holding one summary.
 */
#include "xmlreply.h"

const QString kSimNamespace = QStringLiteral("urn:corvane:sim:services:1.0");

XmlReply::XmlReply(const QString &root) : m_writer(&m_buffer)
{
    m_writer.setAutoFormatting(true);
    m_writer.writeStartDocument(QStringLiteral("1.0"));
    m_writer.writeStartElement(root);
    m_writer.writeDefaultNamespace(kSimNamespace);
}

XmlReply &XmlReply::open(const QString &element)
{
    m_writer.writeStartElement(element);
    return *this;
}

XmlReply &XmlReply::close()
{
    m_writer.writeEndElement();
    return *this;
}

XmlReply &XmlReply::leaf(const QString &element, const QString &text)
{
    m_writer.writeTextElement(element, text);
    return *this;
}

std::string XmlReply::finish()
{
    m_writer.writeEndDocument();
    return m_buffer.toStdString();
}

std::string errorDocument(const QString &summary)
{
    XmlReply reply(QStringLiteral("ErrorInfo"));
    reply.leaf(QStringLiteral("summary"), summary);
    return reply.finish();
}
