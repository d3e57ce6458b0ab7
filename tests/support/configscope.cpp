/*
 * Saves the ConfigMgr state of each key before the scope first changes it, then restores that
 * state when the scope ends. Both set and remove go through save, so only the state from before
 * the scope's first change is kept. On destruction, records are replayed newest first: keys that
 * existed get their old value back, and keys that were absent are removed again.
 */
#include "configscope.h"

#include "configmgr.h"
#include "factory.h"

namespace corvanetest {

ConfigScope::~ConfigScope()
{
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
        if (it->present)
            config->setValue(it->key, it->value);
        else
            config->removeValue(it->key);
    }
}

void ConfigScope::save(const QString &key)
{
    // A key already saved is skipped, so a second change cannot overwrite the original state with
    // an intermediate one.
    for (const Saved &saved : m_saved) {
        if (saved.key == key)
            return;
    }
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    const std::string name = key.toStdString();
    const bool present = config->contains(name);
    m_saved.append(Saved{key, present, present ? config->table().at(name).value : QString()});
}

void ConfigScope::set(const QString &key, const QString &value)
{
    save(key);
    factory::getInstance<ConfigMgr>()->setValue(key, value);
}

void ConfigScope::remove(const QString &key)
{
    save(key);
    factory::getInstance<ConfigMgr>()->removeValue(key);
}

} // namespace corvanetest
