#include "requestconfig.h"

#include "operations.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

const QStringList &RequestConfig::requestNames()
{
    static const QStringList names = [] {
        QStringList all;
        for (const OperationInfo &info : operationTable()) {
            for (const RequestForm &form : info.forms)
                all.append(form.requestName);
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
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]*)\\}"));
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

QStringList objectPlaceholders(const QJsonValue &value)
{
    QStringList members;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        for (const QString &member : placeholderMembers(it.value().toString())) {
            if (!members.contains(member))
                members.append(member);
        }
    }
    return members;
}

const QStringList kMethods{QStringLiteral("GET"), QStringLiteral("PUT"), QStringLiteral("POST"),
                           QStringLiteral("DELETE")};

} // namespace

bool RequestConfig::load(const QString &path)
{
    m_path = path;
    m_error.clear();
    m_entries.clear();
    QFile file(path);
    if (!file.exists()) {
        m_error = QStringLiteral("no such file");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        m_error = QStringLiteral("not valid JSON: %1 at offset %2")
                      .arg(parseError.errorString())
                      .arg(parseError.offset);
        return false;
    }
    if (!document.isObject()) {
        m_error = QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject root = document.object();
    for (const QString &name : requestNames()) {
        Entry entry;
        entry.name = name;
        const QJsonValue value = root.value(name);
        entry.present = value.isObject();
        if (!entry.present) {
            entry.problem =
                value.isUndefined() ? QStringLiteral("no entry") : QStringLiteral("not a JSON object");
            m_entries.append(entry);
            continue;
        }
        const QJsonObject object = value.toObject();
        entry.method = object.value(QStringLiteral("method")).toString();
        entry.path = object.value(QStringLiteral("url")).toString();
        entry.pathMembers = placeholderMembers(entry.path);
        entry.otherMembers = objectPlaceholders(object.value(QStringLiteral("query")));
        for (const QString &member : objectPlaceholders(object.value(QStringLiteral("header")))) {
            if (!entry.otherMembers.contains(member))
                entry.otherMembers.append(member);
        }
        if (!kMethods.contains(entry.method))
            entry.problem =
                QStringLiteral("\"method\" is \"%1\", not GET, PUT, POST or DELETE").arg(entry.method);
        else if (entry.path.isEmpty())
            entry.problem = QStringLiteral("no \"url\"");
        m_entries.append(entry);
    }
    return true;
}

const RequestConfig::Entry *RequestConfig::entry(const QString &name) const
{
    for (const Entry &candidate : m_entries) {
        if (candidate.name == name)
            return &candidate;
    }
    return nullptr;
}

QString RequestConfig::requestNameFor(const QString &operation, const QJsonObject &request)
{
    const OperationInfo *info = findOperation(operation);
    return info ? info->formFor(request).requestName : QString();
}
