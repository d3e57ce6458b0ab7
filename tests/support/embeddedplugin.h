#pragma once

// The plug-in embedded through the embedding library, as the tests drive it: settings go
// through a ConfigScope (put back when the fixture goes) and are applied again at every
// start, since stopping the plug-in withdraws its keys.

#include "configscope.h"
#include "pluginhost.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <string>

class Proxy;

namespace corvanetest {

class EmbeddedPlugin
{
public:
    EmbeddedPlugin() = default;
    ~EmbeddedPlugin();
    EmbeddedPlugin(const EmbeddedPlugin &) = delete;
    EmbeddedPlugin &operator=(const EmbeddedPlugin &) = delete;

    // Loads this build's plug-in library (once per process); false with *error.
    static bool load(QString *error);

    // Settings for a plain-HTTP server on 127.0.0.1:port, the plug-in enabled and account 1
    // ("alice") signing in with Basic credentials; `extra` adds to them or overrides them.
    static QMap<QString, QString> serverSettings(quint16 port, const QMap<QString, QString> &extra = {});

    void set(const QMap<QString, QString> &values);
    void set(const QString &key, const QString &value) { set(QMap<QString, QString>{{key, value}}); }
    ConfigScope &config() { return m_config; }

    // Starts the plug-in and waits for its client; returns it, or null when none was made.
    Proxy *start();
    // Stops the plug-in, drops its client and runs the deferred deletions.
    void stop();
    Proxy *client() const { return m_host.client(); }

    bool send(const std::string &key, const QJsonObject &members, quint32 seq)
    {
        return m_host.send(key, members, seq);
    }
    bool cancel(quint32 seq) { return m_host.cancel(seq); }

    int answers(quint32 seq) const { return m_host.answers(seq); }
    NetWorkResponse last(quint32 seq) const { return m_host.last(seq); }
    int total() const { return m_host.total(); }
    void clearAnswers() { m_host.clearAnswers(); }

    PluginHost &host() { return m_host; }

private:
    ConfigScope m_config;
    PluginHost m_host;
};

} // namespace corvanetest
