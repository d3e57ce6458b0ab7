#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What an XML answer holds, by element path ("CallLogs/missed/entry/id"): enough to
// count entries and read values without knowing the namespace.
class XmlFacts
{
public:
    explicit XmlFacts(const QString &body);

    bool wellFormed() const { return m_wellFormed; }
    QString root() const { return m_root; }
    // Elements whose path ends with `suffix` ("entry", "missed/entry").
    int count(const QString &suffix) const;
    // Texts of the leaf elements whose path ends with `suffix`, in document order.
    QStringList texts(const QString &suffix) const;
    QString first(const QString &suffix) const { return texts(suffix).value(0); }

private:
    static bool endsWithPath(const QString &path, const QString &suffix);

    bool m_wellFormed = false;
    QString m_root;
    QStringList m_elements;                  // every element's path
    QList<QPair<QString, QString>> m_leaves; // leaf path, text
};
