#pragma once

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <type_traits>

// The host's configuration store: key -> current text.
class ConfigMgr : public QObject
{
    Q_OBJECT

public:
    // The declaration of one key: its text (the default in a declaration, the current
    // value in the store) and an optional change callback.
    struct Config
    {
        QString value;
        std::function<void(const std::string &key, const QString &value)> callback;
    };

    ConfigMgr() : QObject(nullptr)
    {
        // Lets settingValueChanged cross queued connections.
        qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
    }

    // Typed read. The default applies to an absent key, and to a type that text never
    // converts to; a present text that does not convert to a type text can become
    // (QString, int, unsigned int, bool) reads as the zero value of T.
    template <typename T> T get(const std::string &key, const T &def)
    {
        const auto it = m_table.find(key);
        if (it == m_table.end())
            return def;
        if constexpr (std::is_same<T, QString>::value) {
            // Text reads as it is stored, without a trip through QVariant.
            return it->second.value;
        } else if constexpr (std::is_same<T, int>::value || std::is_same<T, unsigned int>::value) {
            // Numbers read per request: QVariant's conversion, without building a QVariant
            // (decimal text to a 64-bit number, then cut to T; text that is no number gives 0).
            bool ok = false;
            const auto number = std::is_same<T, int>::value ? it->second.value.toLongLong(&ok)
                                                            : qlonglong(it->second.value.toULongLong(&ok));
            return ok ? T(number) : T();
        } else {
            QVariant value(it->second.value);
            if (!value.canConvert<T>())
                return def;
            if (value.userType() == qMetaTypeId<T>())
                return value.value<T>();
            if (value.convert(qMetaTypeId<T>()))
                return value.value<T>();
            return T();
        }
    }

    // Declares keys with their defaults; a key that already holds a value keeps it.
    void installCfg(const std::map<std::string, Config> &keys);
    // Withdraws keys (and their values).
    void uninstallCfg(const QStringList &keys);

    bool contains(const std::string &key) const { return m_table.count(key) != 0; }
    const std::map<std::string, Config> &table() const { return m_table; }

    // Sets values and emits settingValueChanged with the keys whose text changed.
    void setValue(const QString &key, const QString &value);
    void setValues(const QMap<QString, QString> &values);
    // Removes a value; a declared key becomes absent until it is declared or set again.
    void removeValue(const QString &key);

    // Loads key=value lines (QSettings INI format, no sections needed) and applies them
    // with setValues. On failure nothing is applied and *error names the file and the cause.
    bool loadSettingsFile(const QString &path, QString *error = nullptr);

    // Asks the owners of the named configuration files to read them again.
    void requestFileLoad(const QStringList &names) { emit loadFileRequest(names); }

signals:
    void settingValueChanged(const QMap<QString, QString> &changed);
    void loadFileRequest(const QStringList &names);
    // Emitted after installCfg / uninstallCfg with the keys they were given, in order.
    void configInstalled(const QStringList &keys);
    void configUninstalled(const QStringList &keys);

private:
    std::map<std::string, Config> m_table;
};

// A declaration table, ordered by key, built from (key, Config) pairs.
class AutoInitConfig : public std::map<std::string, ConfigMgr::Config>
{
public:
    AutoInitConfig() = default;
    AutoInitConfig(std::initializer_list<value_type> entries)
        : std::map<std::string, ConfigMgr::Config>(entries)
    {}

    AutoInitConfig &operator+=(const AutoInitConfig &other)
    {
        insert(other.begin(), other.end());
        return *this;
    }
};
