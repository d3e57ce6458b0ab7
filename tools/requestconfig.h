#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The request-configuration file as the plug-in loads it (HttpHelperCommon): each request
// name the plug-in uses, with its method, path and the request members its placeholders
// name.
class RequestConfig
{
public:
    struct Entry
    {
        QString name;
        bool present = false; // the file has an entry of this name
        QString method;
        QString path;             // "url" of the entry
        QStringList pathMembers;  // placeholders of the path: the members a request must have
        QStringList otherMembers; // placeholders of the query and headers (left out when absent)
        QString problem;          // why the entry is unusable; empty when it is usable
    };

    // The request names the plug-in uses, in the order of the table of operations.
    static const QStringList &requestNames();
    // The members the plug-in fills in itself from the settings.
    static bool filledFromSettings(const QString &member);

    // Loads the device file `devicePath` (resolved under the device root) the way the
    // plug-in does. False with errorText(), the plug-in's own reason, when the plug-in
    // would refuse the file.
    bool load(const QString &devicePath);
    QString errorText() const { return m_error; }
    QString filePath() const { return m_path; }
    // Names the file holds more than once (the first of each is used).
    const QStringList &duplicateNames() const { return m_duplicates; }

    // One entry per request name of requestNames(), in that order.
    const QList<Entry> &entries() const { return m_entries; }
    const Entry *entry(const QString &name) const;

    // The request name an operation is sent under for `request` (mark-read without "id"
    // marks all). Empty for an unknown operation.
    static QString requestNameFor(const QString &operation, const QJsonObject &request);

private:
    QString m_path;
    QString m_error;
    QStringList m_duplicates;
    QList<Entry> m_entries;
};

// The placeholders ({member}) of a text, in order, each once.
QStringList placeholderMembers(const QString &text);
