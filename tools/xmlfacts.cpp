/*
 * Reads an XML body once and keeps each element's slash-joined path of local names, plus the
 * trimmed text of each leaf. count and texts match those paths by whole trailing segments, so
 * callers never deal with namespaces.
 */
#include "xmlfacts.h"

#include <QXmlStreamReader>

XmlFacts::XmlFacts(const QString &body)
{
    QXmlStreamReader reader(body);
    QStringList path;
    QString text;
    bool leaf = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            path.append(reader.name().toString());
            const QString joined = path.join(QLatin1Char('/'));
            if (m_root.isEmpty())
                m_root = path.first();
            m_elements.append(joined);
            text.clear();
            // A new start tag clears leaf for its parent, so only elements without child elements
            // are recorded in m_leaves.
            leaf = true;
        } else if (reader.isCharacters()) {
            text += reader.text();
        } else if (reader.isEndElement()) {
            if (leaf)
                m_leaves.append(qMakePair(path.join(QLatin1Char('/')), text.trimmed()));
            leaf = false;
            if (!path.isEmpty())
                path.removeLast();
        }
    }
    // A body with no element at all is not well formed either.
    m_wellFormed = !reader.hasError() && !m_root.isEmpty();
}

bool XmlFacts::endsWithPath(const QString &path, const QString &suffix)
{
    // Matching only after a '/' keeps "entry" from matching "subentry".
    return path == suffix || path.endsWith(QLatin1Char('/') + suffix);
}

int XmlFacts::count(const QString &suffix) const
{
    int n = 0;
    for (const QString &element : m_elements) {
        if (endsWithPath(element, suffix))
            ++n;
    }
    return n;
}

QStringList XmlFacts::texts(const QString &suffix) const
{
    QStringList found;
    for (const auto &leafEntry : m_leaves) {
        if (endsWithPath(leafEntry.first, suffix))
            found.append(leafEntry.second);
    }
    return found;
}
