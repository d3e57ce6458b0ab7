/*
 * Describes a device's request file the way the plug-in reads it, through its own loader
 * HttpHelperCommon. load() resolves the path and copies the loader's error and duplicate names. It
 * then builds one Entry for each name of requestNames(), in table order, and notes a missing
 * entry, an unknown method or an empty URL as the entry's problem. Placeholders found in the URL
 * are kept apart from those found in query and header values.
 */
#include "requestconfig.h"

#include "operations.h"

#include "devicepaths.h"
#include "httpreqcommon.h"

#include <QRegularExpression>

const QStringList &RequestConfig::requestNames()
{
    // Built once, on the first call, from kCrvnOperations: each operation adds its requestName,
    // followed by requestNameAll when idChooses() is true.
    static const QStringList names = [] {
        QStringList all;
        for (const CrvnOperation &operation : kCrvnOperations) {
            all.append(QString::fromLatin1(operation.requestName));
            if (operation.idChooses())
                all.append(QString::fromLatin1(operation.requestNameAll));
        }
        return all;
    }();
    return names;
}

bool RequestConfig::filledFromSettings(const QString &member)
{
    return member == QLatin1String("userid") || member == QLatin1String("version");
}

QStringList placeholderMembers(const QString &text)
{
    // Only braces with no brace inside them match. For "/a/{id}/{id}/{x}" the result is id, x,
    // because repeats are kept once, in first-seen order.
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]+)\\}"));
    QStringList members;
    auto matches = placeholder.globalMatch(text);
    while (matches.hasNext()) {
        const QString member = matches.next().captured(1);
        if (!members.contains(member))
            members.append(member);
    }
    return members;
}

namespace {

QStringList mapPlaceholders(const std::map<QString, QString> &map, QStringList members)
{
    // Scans each value of the map (not its keys) in the map's key order, and appends placeholders
    // not already in members.
    for (const auto &item : map) {
        for (const QString &member : placeholderMembers(item.second)) {
            if (!members.contains(member))
                members.append(member);
        }
    }
    return members;
}

} // namespace

bool RequestConfig::load(const QString &devicePath)
{
    m_path = DevicePaths::resolve(devicePath);
    // Entries are cleared before the error check, so a failed load leaves entries() empty while
    // filePath() still names the resolved file.
    m_entries.clear();
    const HttpHelperCommon helper(devicePath);
    m_error = helper.loadError();
    m_duplicates = helper.duplicateNames();
    if (!m_error.isEmpty())
        return false;
    for (const QString &name : requestNames()) {
        Entry entry;
        entry.name = name;
        entry.present = helper.contains(name);
        if (!entry.present) {
            entry.problem = QStringLiteral("no entry");
            m_entries.append(entry);
            continue;
        }
        const HttpHelperCommon::Entry &found = helper.entry(name);
        entry.method = HttpHelperCommon::methodName(found.op);
        entry.path = found.url;
        entry.pathMembers = placeholderMembers(entry.path);
        // Query placeholders come first, then the header placeholders not already listed.
        entry.otherMembers = mapPlaceholders(found.header, mapPlaceholders(found.query, {}));
        // The plug-in refuses to send a request of either kind.
        if (entry.method.isEmpty())
            entry.problem = QStringLiteral("\"method\" is not GET, PUT, POST or DELETE");
        else if (entry.path.isEmpty())
            entry.problem = QStringLiteral("no \"url\"");
        m_entries.append(entry);
    }
    return true;
}

const RequestConfig::Entry *RequestConfig::entry(const QString &name) const
{
    // Linear search; the pointer points into m_entries and stays usable only until the next load()
    // clears the list.
    for (const Entry &candidate : m_entries) {
        if (candidate.name == name)
            return &candidate;
    }
    return nullptr;
}

QString RequestConfig::requestNameFor(const QString &operation, const QJsonObject &request)
{
    const OperationInfo *info = findOperation(operation);
    // The operation's formFor picks the form from the request members; an unknown operation gives
    // an empty name.
    return info ? info->formFor(request).requestName : QString();
}
