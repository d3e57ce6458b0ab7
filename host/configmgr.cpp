/*
 * ConfigMgr keeps a table of keys mapped to Config records, each holding a text value and possibly
 * a callback. Other code registers keys with installCfg and drops them with uninstallCfg. Values
 * are changed through setValue, setValues or loadSettingsFile, which all end in setValues.
 * setValues writes only the values that differ, calls the key's callback, then emits a single
 * signal listing every change.
 */
#include "configmgr.h"

#include <QFileInfo>
#include <QSettings>

void ConfigMgr::installCfg(const std::map<std::string, Config> &keys)
{
    QStringList names;
    names.reserve(static_cast<int>(keys.size()));
    for (const auto &entry : keys) {
        // emplace leaves a key that is already present untouched, but its name is still reported
        // in the signal.
        m_table.emplace(entry.first, entry.second);
        names.append(QString::fromStdString(entry.first));
    }
    emit configInstalled(names);
}

void ConfigMgr::uninstallCfg(const QStringList &keys)
{
    for (const QString &key : keys)
        m_table.erase(key.toStdString());
    emit configUninstalled(keys);
}

void ConfigMgr::setValue(const QString &key, const QString &value)
{
    QMap<QString, QString> values;
    values.insert(key, value);
    setValues(values);
}

void ConfigMgr::setValues(const QMap<QString, QString> &values)
{
    QMap<QString, QString> changed;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const std::string key = it.key().toStdString();
        auto entry = m_table.find(key);
        // An unchanged value is skipped, so setting "a" to "1" when it already holds "1" runs no
        // callback and emits nothing.
        if (entry != m_table.end() && entry->second.value == it.value())
            continue;
        if (entry == m_table.end())
            entry = m_table.emplace(key, Config{}).first;
        entry->second.value = it.value();
        changed.insert(it.key(), it.value());
        // Callbacks run inside the loop, one key at a time, before the single signal is emitted.
        if (entry->second.callback)
            entry->second.callback(key, it.value());
    }
    if (!changed.isEmpty())
        emit settingValueChanged(changed);
}

void ConfigMgr::removeValue(const QString &key)
{
    // Removes the entry, including its callback, without emitting any signal.
    m_table.erase(key.toStdString());
}

bool ConfigMgr::loadSettingsFile(const QString &path, QString *error)
{
    // error may be null; the message is only written when it is not.
    const auto fail = [&](const QString &cause) {
        if (error)
            *error = QStringLiteral("settings file \"%1\": %2").arg(path, cause);
        return false;
    };
    const QFileInfo info(path);
    if (!info.exists())
        return fail(QStringLiteral("no such file"));
    if (!info.isFile() || !info.isReadable())
        return fail(QStringLiteral("not a readable file"));

    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() == QSettings::AccessError)
        return fail(QStringLiteral("cannot be read"));
    if (settings.status() == QSettings::FormatError)
        return fail(QStringLiteral("not in key=value (INI) form"));

    QMap<QString, QString> values;
    for (const QString &key : settings.allKeys()) {
        const QVariant value = settings.value(key);
        // QSettings splits unquoted values at commas; keep the text as written.
        const QString text = value.type() == QVariant::StringList
                                 ? value.toStringList().join(QLatin1Char(','))
                                 : value.toString();
        // Keys outside a section come back as "General/..." only when written that way.
        values.insert(key.startsWith(QLatin1String("General/")) ? key.mid(8) : key, text);
    }
    setValues(values);
    return true;
}
