#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <utility>
#include <vector>

// The loaded request-configuration file: for every request name, its method, URL path
// and query and header templates. The file is a JSON object with one object per name:
//
//   { "getCallLogs": { "method": "GET",
//                      "url": "/ovq-actions/v2.0/user/{userid}/directories/CallLogs",
//                      "query": { "sortColumn": "time" },
//                      "header": { "Accept": "application/xml" } }, ... }
//
// "{member}" in "url", in query values and in header values stands for a member of
// the request object (see DoHttpReqCommon).
class HttpHelperCommon
{
public:
    // Method codes, as carried in HttpMessage::op.
    enum Method : int
    {
        MethodNone = 0,
        MethodGet = 2,
        MethodPut = 3,
        MethodPost = 4,
        MethodDelete = 5,
    };

    // "GET", "PUT", "POST" or "DELETE" for a method code; empty for any other.
    static QString methodName(int op);

    // One request name's entry, placeholders still in place.
    struct Entry
    {
        int op = MethodNone;
        QString url;
        std::map<QString, QString> query;
        std::map<QString, QString> header;
    };

    // `path` is a device path ("/etc/..."), resolved under the device root on every load.
    explicit HttpHelperCommon(const QString &path) : m_path(path) { load(m_path); }

    // Reads the file (a regular file of at most DevicePaths::kMaxFileBytes); an empty
    // `path` re-reads the file named at construction. On failure the previous content
    // stays and one error line names the file and the cause. A name given twice in one
    // object gives one warning line; the first stays in force.
    bool load(const QString &path);

    const QString &path() const { return m_path; }
    // Why the last load failed; empty after a load that succeeded.
    const QString &loadError() const { return m_error; }
    // Names the file held more than once at its last successful load ("getCalls", or
    // "getCalls/header" inside an entry); the first of each is used.
    const QStringList &duplicateNames() const { return m_duplicates; }
    bool contains(const QString &name) const { return m_entries.contains(name); }
    // A name the file lacks gives method 0 with empty path and maps.
    const Entry &entry(const QString &name) const;
    int size() const { return m_entries.size(); }

private:
    QString m_path;
    QMap<QString, Entry> m_entries;
    QString m_error;
    QStringList m_duplicates;
};

// The members a request's placeholders are filled from: the request object as the requester
// sent it, with members set over it (a member set here hides the object's member of that
// name). The object is read in place, never copied; it must outlive this view.
class RequestMembers
{
public:
    // The object alone.
    RequestMembers(const QJsonObject &request) : m_request(request) {}

    void set(const QString &name, const QString &text);
    // The text set for `name`; null when none was set.
    const QString *setText(QStringView name) const;
    // Whether `name` was set or the object has it.
    bool contains(QStringView name) const;
    const QJsonObject &object() const { return m_request; }

private:
    const QJsonObject &m_request;
    std::vector<std::pair<QString, QString>> m_set;
};

// One request's view of the request configuration: the method, URL path, query and
// headers of the request name, with the placeholders filled from the request object.
//
// Filling: a string member gives its text, a number its decimal form, a boolean
// true/false; an absent member (or any other type) gives empty text.
// - URL path: each filled value is percent-encoded as one path segment, so a member
//   never adds a "/" or "?"; a segment that would come out as "." or ".." gets empty
//   text for its placeholders instead.
// - Query: values are plain text (the transport encodes them); an entry whose whole
//   template is one placeholder for an absent member is left out.
// - Headers: CR and LF are removed from filled values, so a member never adds a line.
//
// A request whose URL path cannot be filled is not sendable: getOp(request) gives method
// code 0 (the transport refuses it) when a path placeholder names a member that is absent
// or gives empty text, or that would turn its segment into "." or "..". Sending it anyway
// would address another resource (`DELETE .../messages/` instead of one message).
class DoHttpReqCommon
{
public:
    DoHttpReqCommon(QString name, QString key, std::shared_ptr<HttpHelperCommon> helper)
        : m_name(std::move(name)), m_key(std::move(key)), m_helper(std::move(helper))
    {}

    // The entry's method code.
    int getOp() const;
    // The method code for this request: the entry's, or 0 when its URL path cannot be
    // filled from `request` (one error line names the request name and the member).
    int getOp(const RequestMembers &request) const;
    QString getUrl(const RequestMembers &request) const;
    std::map<QString, QString> getQuery(const RequestMembers &request) const;
    std::map<QString, QString> getHeader(const RequestMembers &request) const;
    // The same from the request object alone; kept for callers built against them.
    int getOp(const QJsonObject &request) const;
    QString getUrl(const QJsonObject &request) const;
    std::map<QString, QString> getQuery(const QJsonObject &request) const;
    std::map<QString, QString> getHeader(const QJsonObject &request) const;

    const QString &name() const { return m_name; }
    const QString &key() const { return m_key; }

private:
    // Valid while the helper is not reloaded, which never happens inside one request.
    const HttpHelperCommon::Entry &entry() const;

    QString m_name;
    QString m_key;
    std::shared_ptr<HttpHelperCommon> m_helper;
};
