#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamWriter>

#include <string>

// Namespace of the simulator's answer documents.
extern const QString kSimNamespace;

// Builds one XML answer document: declaration, a root element in the simulator's
// namespace, nested elements, text leaves.
class XmlReply
{
public:
    explicit XmlReply(const QString &root);

    XmlReply &open(const QString &element);
    XmlReply &close();
    XmlReply &leaf(const QString &element, const QString &text);

    // Closes every open element and returns the document.
    std::string finish();

private:
    QByteArray m_buffer;
    QXmlStreamWriter m_writer;
};

// A small error document: <ErrorInfo><summary>text</summary></ErrorInfo>.
std::string errorDocument(const QString &summary);
