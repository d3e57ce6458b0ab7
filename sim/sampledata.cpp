/*
 * Serves the simulator's services from per-user in-memory state, building each XML answer with
 * XmlReply and returning it with an HTTP status as a SimResult. Each per-user method locks m_mutex
 * and then calls state(user), which gives the user a copy of sampleState() on first use; the
 * directory answers read fixed static tables and take no lock. Failures go through fail with a
 * status and an errorDocument summary, and changes that report a count go through done. Checks
 * that need no state, such as an unknown call-log type, a missing name and number, or parsing the
 * add-personal body, run before the lock is taken.
 */
#include "sampledata.h"

#include "xmlreply.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace {

// The order here is the order of the sections in a callLogs answer, and contains() on this list is
// how a requested type is validated.
const QStringList kCallLogTypes{QStringLiteral("placed"), QStringLiteral("received"),
                                QStringLiteral("missed")};

// One row of a read-only shared directory; detail is written out as the "group" element.
struct DirectoryEntry
{
    QString name;
    QString number;
    QString detail; // department, group or list name
};

// Each table is built once, on the first call, as a function-local static. Custom, and any value
// outside the three cases, falls out of the switch to the custom table.
const QList<DirectoryEntry> &directoryEntries(SampleData::Directory which)
{
    static const QList<DirectoryEntry> enterprise{
        {QStringLiteral("Front Desk"), QStringLiteral("5550100"), QStringLiteral("Reception")},
        {QStringLiteral("Ada Byrne"), QStringLiteral("5550101"), QStringLiteral("Engineering")},
        {QStringLiteral("Cal Duarte"), QStringLiteral("5550123"), QStringLiteral("Sales")},
        {QStringLiteral("Dee Okafor"), QStringLiteral("5550144"), QStringLiteral("Support")},
    };
    static const QList<DirectoryEntry> groupCommon{
        {QStringLiteral("Help Line"), QStringLiteral("5550110"), QStringLiteral("Support")},
        {QStringLiteral("Facilities"), QStringLiteral("5550111"), QStringLiteral("Building")},
        {QStringLiteral("Night Service"), QStringLiteral("5550112"), QStringLiteral("Operations")},
    };
    static const QList<DirectoryEntry> custom{
        {QStringLiteral("Courier"), QStringLiteral("5550170"), QStringLiteral("Suppliers")},
        {QStringLiteral("Taxi Rank"), QStringLiteral("5550171"), QStringLiteral("Suppliers")},
    };
    switch (which) {
    case SampleData::Directory::Enterprise:
        return enterprise;
    case SampleData::Directory::GroupCommon:
        return groupCommon;
    case SampleData::Directory::Custom:
        break;
    }
    return custom;
}

// The root element name for each directory's answer. Anything that is not Enterprise or
// GroupCommon gets "CustomContact", matching the table choice above.
QString directoryRoot(SampleData::Directory which)
{
    switch (which) {
    case SampleData::Directory::Enterprise:
        return QStringLiteral("Enterprise");
    case SampleData::Directory::GroupCommon:
        return QStringLiteral("GroupCommon");
    case SampleData::Directory::Custom:
        break;
    }
    return QStringLiteral("CustomContact");
}

// An empty filter matches every name. Otherwise it is a case-insensitive substring test, so "byr"
// matches "Ada Byrne".
bool nameMatches(const QString &name, const QString &filter)
{
    return filter.isEmpty() || name.contains(filter, Qt::CaseInsensitive);
}

// The body is the error document built from the summary, and the status is passed through
// unchanged.
SimResult fail(int status, const QString &summary)
{
    return SimResult{status, errorDocument(summary)};
}

// A successful change is answered with status 200 and a Result document that names the operation
// and the number of items it affected.
SimResult done(const QString &operation, int count)
{
    XmlReply reply(QStringLiteral("Result"));
    reply.leaf(QStringLiteral("operation"), operation).leaf(QStringLiteral("count"), QString::number(count));
    return SimResult{200, reply.finish()};
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The starting state each new user receives: six call logs (two of each type), two personal
// contacts, three voice messages of which two are unread, and two calls, none of them parked. log6
// and call2 have an empty name.
SampleData::UserState SampleData::sampleState()
{
    UserState s;
    s.callLogs = {
        {QStringLiteral("log1"), QStringLiteral("placed"), QStringLiteral("Ada Byrne"),
         QStringLiteral("5550101"), QStringLiteral("2026-03-02T09:14:00Z")},
        {QStringLiteral("log2"), QStringLiteral("placed"), QStringLiteral("Front Desk"),
         QStringLiteral("5550100"), QStringLiteral("2026-03-02T10:02:00Z")},
        {QStringLiteral("log3"), QStringLiteral("received"), QStringLiteral("Cal Duarte"),
         QStringLiteral("5550123"), QStringLiteral("2026-03-02T11:30:00Z")},
        {QStringLiteral("log4"), QStringLiteral("received"), QStringLiteral("Dee Okafor"),
         QStringLiteral("5550144"), QStringLiteral("2026-03-02T13:45:00Z")},
        {QStringLiteral("log5"), QStringLiteral("missed"), QStringLiteral("Eli Strand"),
         QStringLiteral("5550199"), QStringLiteral("2026-03-02T15:05:00Z")},
        {QStringLiteral("log6"), QStringLiteral("missed"), QString(), QStringLiteral("5550177"),
         QStringLiteral("2026-03-02T16:20:00Z")},
    };
    s.personal = {
        {QStringLiteral("Ada Byrne"), QStringLiteral("5550101")},
        {QStringLiteral("Gus Lind"), QStringLiteral("5550160")},
    };
    s.messages = {
        {QStringLiteral("vm1"), QStringLiteral("Cal Duarte"), QStringLiteral("5550123"),
         QStringLiteral("2026-03-02T11:31:00Z"), 34, false},
        {QStringLiteral("vm2"), QStringLiteral("Eli Strand"), QStringLiteral("5550199"),
         QStringLiteral("2026-03-02T15:06:00Z"), 12, false},
        {QStringLiteral("vm3"), QStringLiteral("Front Desk"), QStringLiteral("5550100"),
         QStringLiteral("2026-03-01T08:00:00Z"), 61, true},
    };
    s.calls = {
        {QStringLiteral("call1"), QStringLiteral("Dee Okafor"), QStringLiteral("5550144"),
         QStringLiteral("active")},
        {QStringLiteral("call2"), QString(), QStringLiteral("5550188"), QStringLiteral("held")},
    };
    return s;
}

// Finds the user's state or inserts a fresh sample copy. The returned reference stays valid across
// later inserts because std::map nodes never move. It is only used while m_mutex is held.
SampleData::UserState &SampleData::state(const QString &user)
{
    auto it = m_users.find(user);
    if (it == m_users.end())
        it = m_users.emplace(user, sampleState()).first;
    return it->second;
}

SimResult SampleData::callLogs(const QString &user, const QString &type)
{
    // An empty type or "all" selects every section. Any other value must be one of kCallLogTypes,
    // otherwise the request fails with 400 before the lock is taken.
    const bool all = type.isEmpty() || type == QLatin1String("all");
    if (!all && !kCallLogTypes.contains(type))
        return fail(400, QStringLiteral("unknown call log type"));
    std::lock_guard<std::mutex> lock(m_mutex);
    const UserState &s = state(user);
    XmlReply reply(QStringLiteral("CallLogs"));
    // Each selected section is written even when it has no entries. For type "missed" on fresh
    // data, the answer has one <missed> section holding log5 and log6.
    for (const QString &section : kCallLogTypes) {
        if (!all && section != type)
            continue;
        reply.open(section);
        for (const CallLog &log : s.callLogs) {
            if (log.type != section)
                continue;
            reply.open(QStringLiteral("entry"))
                .leaf(QStringLiteral("id"), log.id)
                .leaf(QStringLiteral("name"), log.name)
                .leaf(QStringLiteral("number"), log.number)
                .leaf(QStringLiteral("time"), log.time)
                .close();
        }
        reply.close();
    }
    return SimResult{200, reply.finish()};
}

SimResult SampleData::deleteCallLogs(const QString &user, const QString &type, const QString &id)
{
    // The type is validated the same way as in callLogs, even when an id is given and the type is
    // then ignored.
    if (!type.isEmpty() && type != QLatin1String("all") && !kCallLogTypes.contains(type))
        return fail(400, QStringLiteral("unknown call log type"));
    std::lock_guard<std::mutex> lock(m_mutex);
    UserState &s = state(user);
    const auto before = s.callLogs.size();
    if (!id.isEmpty()) {
        s.callLogs.erase(std::remove_if(s.callLogs.begin(), s.callLogs.end(),
                                        [&](const CallLog &log) { return log.id == id; }),
                         s.callLogs.end());
        // Deleting by id fails with 404 only when nothing was removed. Deleting by type never
        // fails and may report a count of 0.
        if (s.callLogs.size() == before)
            return fail(404, QStringLiteral("no such call log entry"));
    } else {
        const bool all = type.isEmpty() || type == QLatin1String("all");
        s.callLogs.erase(std::remove_if(s.callLogs.begin(), s.callLogs.end(),
                                        [&](const CallLog &log) { return all || log.type == type; }),
                         s.callLogs.end());
    }
    // The count is the number of entries removed. Deleting "placed" on fresh data reports 2.
    return done(QStringLiteral("deleteCallLogs"), before - s.callLogs.size());
}

SimResult SampleData::personal(const QString &user, const QString &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const UserState &s = state(user);
    XmlReply reply(QStringLiteral("Personal"));
    for (const Contact &contact : s.personal) {
        if (!nameMatches(contact.name, name))
            continue;
        reply.open(QStringLiteral("entry"))
            .leaf(QStringLiteral("name"), contact.name)
            .leaf(QStringLiteral("number"), contact.number)
            .close();
    }
    return SimResult{200, reply.finish()};
}

// Builds a contact from the XML body, checks it, and stores it. Matching uses local element names
// only, so any namespace is accepted.
SimResult SampleData::addPersonal(const QString &user, const std::string &body)
{
    // Element names count, namespaces do not: the client picks its own.
    QXmlStreamReader xml(QByteArray::fromStdString(body));
    Contact contact;
    bool inEntry = false;
    bool sawRoot = false;
    int entries = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringRef element = xml.name();
            // The first start element must be Personal. After that, "entry" opens an entry and
            // bumps the count, and name and number are only taken from inside an entry.
            // readElementText consumes the text up to the element's end tag.
            if (!sawRoot) {
                sawRoot = true;
                if (element != QLatin1String("Personal"))
                    return fail(400, QStringLiteral("the body is not a Personal document"));
            } else if (element == QLatin1String("entry")) {
                inEntry = true;
                ++entries;
            } else if (inEntry && element == QLatin1String("name")) {
                contact.name = xml.readElementText();
            } else if (inEntry && element == QLatin1String("number")) {
                contact.number = xml.readElementText();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("entry")) {
            inEntry = false;
        }
    }
    // An empty body has no root element and is reported as not well-formed, just like a parse
    // error.
    if (xml.hasError() || !sawRoot)
        return fail(400, QStringLiteral("the body is not well-formed XML"));
    // Zero entries or more than one both fail. When more than one entry is present, later name and
    // number values overwrite earlier ones, but the body is rejected anyway.
    if (entries != 1)
        return fail(400, QStringLiteral("the body must hold exactly one entry"));
    // After trimming, either field may be empty, but not both.
    contact.name = contact.name.trimmed();
    contact.number = contact.number.trimmed();
    if (contact.name.isEmpty() && contact.number.isEmpty())
        return fail(400, QStringLiteral("the entry has neither name nor number"));

    // The lock is taken only after parsing. Duplicate contacts are appended without a check, and
    // the stored, trimmed contact is echoed back with status 201.
    std::lock_guard<std::mutex> lock(m_mutex);
    state(user).personal.append(contact);
    XmlReply reply(QStringLiteral("Personal"));
    reply.open(QStringLiteral("entry"))
        .leaf(QStringLiteral("name"), contact.name)
        .leaf(QStringLiteral("number"), contact.number)
        .close();
    return SimResult{201, reply.finish()};
}

SimResult SampleData::deletePersonal(const QString &user, const QString &name, const QString &number)
{
    if (name.isEmpty() && number.isEmpty())
        return fail(400, QStringLiteral("name or number is needed"));
    std::lock_guard<std::mutex> lock(m_mutex);
    UserState &s = state(user);
    const auto before = s.personal.size();
    s.personal.erase(std::remove_if(s.personal.begin(), s.personal.end(),
                                    [&](const Contact &contact) {
                                        // An empty filter field matches anything, and a given
                                        // field must match exactly and case-sensitively, unlike
                                        // the substring filter in personal. Giving only "Ada
                                        // Byrne" on fresh data removes one contact.
                                        return (name.isEmpty() || contact.name == name) &&
                                               (number.isEmpty() || contact.number == number);
                                    }),
                     s.personal.end());
    // A delete that removes nothing is answered with 404.
    if (s.personal.size() == before)
        return fail(404, QStringLiteral("no such contact"));
    return done(QStringLiteral("delPersonalContacts"), before - s.personal.size());
}

// Reads only the static tables and touches no per-user state, which is why it is const and takes
// no lock.
SimResult SampleData::directory(Directory which, const QString &name) const
{
    XmlReply reply(directoryRoot(which));
    for (const DirectoryEntry &entry : directoryEntries(which)) {
        if (!nameMatches(entry.name, name))
            continue;
        reply.open(QStringLiteral("entry"))
            .leaf(QStringLiteral("name"), entry.name)
            .leaf(QStringLiteral("number"), entry.number)
            .leaf(QStringLiteral("group"), entry.detail)
            .close();
    }
    return SimResult{200, reply.finish()};
}

SimResult SampleData::messageSummary(const QString &user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const UserState &s = state(user);
    // Unread counts the messages not marked read, and old is the total minus unread. Fresh data
    // gives 2 new and 1 old.
    const auto unread = std::count_if(s.messages.cbegin(), s.messages.cend(),
                                      [](const VoiceMessage &message) { return !message.read; });
    XmlReply reply(QStringLiteral("MessageSummary"));
    reply.leaf(QStringLiteral("newMessages"), QString::number(unread))
        .leaf(QStringLiteral("oldMessages"), QString::number(s.messages.size() - unread));
    return SimResult{200, reply.finish()};
}

SimResult SampleData::messages(const QString &user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const UserState &s = state(user);
    XmlReply reply(QStringLiteral("VoiceMessages"));
    for (const VoiceMessage &message : s.messages) {
        reply.open(QStringLiteral("message"))
            .leaf(QStringLiteral("id"), message.id)
            .leaf(QStringLiteral("name"), message.name)
            .leaf(QStringLiteral("number"), message.number)
            .leaf(QStringLiteral("time"), message.time)
            .leaf(QStringLiteral("duration"), QString::number(message.duration))
            .leaf(QStringLiteral("read"), boolText(message.read))
            .close();
    }
    return SimResult{200, reply.finish()};
}

SimResult SampleData::markMessage(const QString &user, const QString &id, bool read)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Acts on the first message with this id and reports 1, even when its flag already had the
    // requested value.
    for (VoiceMessage &message : state(user).messages) {
        if (message.id == id) {
            message.read = read;
            return done(read ? QStringLiteral("markAsRead") : QStringLiteral("markAsUnread"), 1);
        }
    }
    return fail(404, QStringLiteral("no such message"));
}

SimResult SampleData::markAllMessages(const QString &user, bool read)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int changed = 0;
    // Every message is set, but only those whose flag actually changes are counted. Marking all as
    // read on fresh data reports 2.
    for (VoiceMessage &message : state(user).messages) {
        if (message.read != read)
            ++changed;
        message.read = read;
    }
    return done(read ? QStringLiteral("markAllAsRead") : QStringLiteral("markAllAsUnread"), changed);
}

SimResult SampleData::deleteMessage(const QString &user, const QString &id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UserState &s = state(user);
    const auto before = s.messages.size();
    // Removes every message with this id, yet reports a count of 1 whenever at least one was
    // removed.
    s.messages.erase(std::remove_if(s.messages.begin(), s.messages.end(),
                                    [&](const VoiceMessage &message) { return message.id == id; }),
                     s.messages.end());
    if (s.messages.size() == before)
        return fail(404, QStringLiteral("no such message"));
    return done(QStringLiteral("messageDelete"), 1);
}

SimResult SampleData::calls(const QString &user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    XmlReply reply(QStringLiteral("Calls"));
    for (const Call &call : state(user).calls) {
        reply.open(QStringLiteral("call"))
            .leaf(QStringLiteral("id"), call.id)
            .leaf(QStringLiteral("name"), call.name)
            .leaf(QStringLiteral("number"), call.number)
            .leaf(QStringLiteral("state"), call.state)
            .close();
    }
    return SimResult{200, reply.finish()};
}

SimResult SampleData::parkCall(const QString &user, const QString &id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Call &call : state(user).calls) {
        if (call.id != id)
            continue;
        // Only a call that is already parked is refused, with 409. An active or held call becomes
        // parked.
        if (call.state == QLatin1String("parked"))
            return fail(409, QStringLiteral("the call is parked already"));
        call.state = QStringLiteral("parked");
        XmlReply reply(QStringLiteral("Call"));
        reply.leaf(QStringLiteral("id"), call.id).leaf(QStringLiteral("state"), call.state);
        return SimResult{200, reply.finish()};
    }
    // Reached only when no call of this user has the id.
    return fail(404, QStringLiteral("no such call"));
}

SimResult SampleData::retrieveCall(const QString &user, const QString &id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Call &call : state(user).calls) {
        if (call.id != id)
            continue;
        // Only a parked call can be retrieved, and it becomes active. A held or active call fails
        // with 409, so on fresh data a retrieve fails until parkCall has run.
        if (call.state != QLatin1String("parked"))
            return fail(409, QStringLiteral("the call is not parked"));
        call.state = QStringLiteral("active");
        XmlReply reply(QStringLiteral("Call"));
        reply.leaf(QStringLiteral("id"), call.id).leaf(QStringLiteral("state"), call.state);
        return SimResult{200, reply.finish()};
    }
    return fail(404, QStringLiteral("no such call"));
}
