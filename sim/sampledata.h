#pragma once

#include <QList>
#include <QString>

#include <map>
#include <mutex>
#include <string>

// One answer of the simulator: HTTP status and XML body.
struct SimResult
{
    int status = 200;
    std::string body;
};

// The simulator's in-memory services. Every user gets a fresh copy of the sample data
// on first use and keeps it, changes included, for the life of the process.
// Thread-safe: the HTTP server calls in from its worker threads.
class SampleData
{
public:
    enum class Directory
    {
        Enterprise,
        GroupCommon,
        Custom
    };

    // Call logs. `type` is "placed", "received", "missed", "all" or empty (all).
    SimResult callLogs(const QString &user, const QString &type);
    // Deletes one entry by id, else every entry of `type`, else every entry.
    SimResult deleteCallLogs(const QString &user, const QString &type, const QString &id);

    // Personal directory; `name` filters by part of the name, case-insensitively.
    SimResult personal(const QString &user, const QString &name);
    // Adds the entry of an XML body <Personal><entry><name/><number/></entry></Personal>.
    SimResult addPersonal(const QString &user, const std::string &body);
    // Deletes the entries matching the name and/or number given.
    SimResult deletePersonal(const QString &user, const QString &name, const QString &number);

    // The read-only shared directories.
    SimResult directory(Directory which, const QString &name) const;

    SimResult messageSummary(const QString &user);
    SimResult messages(const QString &user);
    SimResult markMessage(const QString &user, const QString &id, bool read);
    SimResult markAllMessages(const QString &user, bool read);
    SimResult deleteMessage(const QString &user, const QString &id);

    SimResult calls(const QString &user);
    SimResult parkCall(const QString &user, const QString &id);
    SimResult retrieveCall(const QString &user, const QString &id);

private:
    struct CallLog
    {
        QString id;
        QString type;
        QString name;
        QString number;
        QString time;
    };
    struct Contact
    {
        QString name;
        QString number;
    };
    struct VoiceMessage
    {
        QString id;
        QString name;
        QString number;
        QString time;
        int duration = 0;
        bool read = false;
    };
    struct Call
    {
        QString id;
        QString name;
        QString number;
        QString state; // "active", "held" or "parked"
    };
    struct UserState
    {
        QList<CallLog> callLogs;
        QList<Contact> personal;
        QList<VoiceMessage> messages;
        QList<Call> calls;
    };

    static UserState sampleState();
    // The caller holds m_mutex.
    UserState &state(const QString &user);

    std::mutex m_mutex;
    std::map<QString, UserState> m_users;
};
