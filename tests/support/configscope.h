#pragma once

// Sets configuration values for one test and puts the previous state back when it
// goes out of scope: keys that were absent become absent again.

#include <QList>
#include <QString>

namespace corvanetest {

class ConfigScope
{
public:
    ConfigScope() = default;
    ~ConfigScope();
    ConfigScope(const ConfigScope &) = delete;
    ConfigScope &operator=(const ConfigScope &) = delete;

    void set(const QString &key, const QString &value);
    void remove(const QString &key);

private:
    void save(const QString &key);

    struct Saved
    {
        QString key;
        bool present;
        QString value;
    };
    QList<Saved> m_saved;
};

} // namespace corvanetest
