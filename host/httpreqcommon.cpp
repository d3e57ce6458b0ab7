#include "httpreqcommon.h"

#include "devicepaths.h"
#include "httpmessage.h"
#include "tavlogger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QUrl>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace {

int methodCode(const QJsonValue &method)
{
    const QString text = method.toString();
    if (text == QLatin1String("GET"))
        return HttpHelperCommon::MethodGet;
    if (text == QLatin1String("PUT"))
        return HttpHelperCommon::MethodPut;
    if (text == QLatin1String("POST"))
        return HttpHelperCommon::MethodPost;
    if (text == QLatin1String("DELETE"))
        return HttpHelperCommon::MethodDelete;
    return HttpHelperCommon::MethodNone;
}

// Reads a {"name": "text", ...} member; false when it is not an object of strings.
bool readTextMap(const QJsonObject &entry, const QString &member, std::map<QString, QString> *out,
                 QString *error)
{
    const QJsonValue value = entry.value(member);
    if (value.isUndefined())
        return true;
    if (!value.isObject()) {
        *error = QStringLiteral("\"%1\" is not an object").arg(member);
        return false;
    }
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString()) {
            *error = QStringLiteral("\"%1\" value of \"%2\" is not a string").arg(member, it.key());
            return false;
        }
        (*out)[it.key()] = it.value().toString();
    }
    return true;
}

// Control characters as \xNN, so that a name from the file stays on its log line.
QString escapedControls(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// The entries of a parsed document; `parseError` is what parsing it gave.
bool parseEntries(const QJsonDocument &document, const QJsonParseError &parseError,
                  QMap<QString, HttpHelperCommon::Entry> *entries, QString *error)
{
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("parse error at offset %1: %2")
                     .arg(QString::number(parseError.offset), parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("the top level is not an object");
        return false;
    }
    const QJsonObject root = document.object();
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        if (!it.value().isObject()) {
            *error = QStringLiteral("request \"%1\" is not an object").arg(it.key());
            return false;
        }
        const QJsonObject object = it.value().toObject();
        HttpHelperCommon::Entry entry;
        entry.op = methodCode(object.value(QLatin1String("method")));
        const QJsonValue url = object.value(QLatin1String("url"));
        if (!url.isUndefined() && !url.isString()) {
            *error = QStringLiteral("request \"%1\": \"url\" is not a string").arg(it.key());
            return false;
        }
        entry.url = url.toString();
        QString mapError;
        if (!readTextMap(object, QStringLiteral("query"), &entry.query, &mapError) ||
            !readTextMap(object, QStringLiteral("header"), &entry.header, &mapError)) {
            *error = QStringLiteral("request \"%1\": %2").arg(it.key(), mapError);
            return false;
        }
        for (const auto &header : entry.header) {
            if (!isHttpHeaderName(header.first)) {
                *error = QStringLiteral("request \"%1\": \"header\" name \"%2\" is not a token")
                             .arg(it.key(), escapedControls(header.first));
                return false;
            }
        }
        entries->insert(it.key(), entry);
    }
    return true;
}

// A placeholder is "{name}": a name of at least one character holding no brace. A plain
// scan, not a regular expression: this runs for every request.
struct Placeholder
{
    int start = -1; // index of "{"
    int end = -1;   // index after "}"
};

Placeholder nextPlaceholder(QStringView text, int from)
{
    const int size = int(text.size());
    const auto nextOpen = [&text, size](int at) {
        while (at < size && text[at] != QLatin1Char('{'))
            ++at;
        return at < size ? at : -1;
    };
    int open = nextOpen(from);
    while (open >= 0) {
        int close = open + 1;
        while (close < size && text[close] != QLatin1Char('{') && text[close] != QLatin1Char('}'))
            ++close;
        if (close >= size)
            return {};
        if (text[close] == QLatin1Char('}') && close > open + 1)
            return {open, close + 1};
        // "{}" or a second "{": the first brace is plain text; look on from here.
        open = text[close] == QLatin1Char('{') ? close : nextOpen(close + 1);
    }
    return {};
}

void append(QString *out, QStringView text)
{
    out->append(text.data(), int(text.size()));
}

// The member's text: strings as they are, numbers in decimal, booleans as true/false;
// anything else, and an absent member, as empty text.
QString memberText(const RequestMembers &request, QStringView member)
{
    if (const QString *text = request.setText(member))
        return *text;
    const QJsonValue value = request.object().value(member);
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers (ids, indexes) without exponent or fraction.
        if (std::trunc(number) == number && std::fabs(number) < 9.0e15)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    default:
        return QString();
    }
}

// Calls `literal(text)` and `member(name)` for the parts of `text`, in order.
template <typename Literal, typename Member>
void forEachPart(QStringView text, Literal &&literal, Member &&member)
{
    int literalStart = 0;
    for (Placeholder placeholder = nextPlaceholder(text, 0); placeholder.start >= 0;
         placeholder = nextPlaceholder(text, literalStart)) {
        if (placeholder.start > literalStart)
            literal(text.mid(literalStart, placeholder.start - literalStart));
        member(text.mid(placeholder.start + 1, placeholder.end - placeholder.start - 2));
        literalStart = placeholder.end;
    }
    if (literalStart < text.size())
        literal(text.mid(literalStart));
}

template <typename ValueOf> QString fill(const QString &text, ValueOf &&valueOf)
{
    if (nextPlaceholder(text, 0).start < 0)
        return text;
    QString out;
    forEachPart(
        text, [&out](QStringView literal) { append(&out, literal); },
        [&out, &valueOf](QStringView member) { out += valueOf(member); });
    return out;
}

bool hasPlaceholder(QStringView text)
{
    return nextPlaceholder(text, 0).start >= 0;
}

bool isDotSegment(const QString &segment)
{
    return segment == QLatin1String(".") || segment == QLatin1String("..");
}

// Calls `visit(segment, more)` for every "/"-separated segment of `url`, empty ones
// included; `more` is false for the last one.
template <typename Visit> void forEachSegment(QStringView url, Visit &&visit)
{
    const int size = int(url.size());
    int segmentStart = 0;
    while (segmentStart <= size) {
        int segmentEnd = segmentStart;
        while (segmentEnd < size && url[segmentEnd] != QLatin1Char('/'))
            ++segmentEnd;
        visit(url.mid(segmentStart, segmentEnd - segmentStart), segmentEnd < size);
        segmentStart = segmentEnd + 1;
    }
}

// A path segment with placeholders, filled from the request: each member's text (in the
// order of the placeholders) and the segment as they make it, not yet encoded.
struct FilledSegment
{
    QVarLengthArray<QString, 2> values;
    QString plain;
};

FilledSegment fillSegment(QStringView segment, const RequestMembers &request)
{
    FilledSegment filled;
    forEachPart(
        segment, [&filled](QStringView literal) { append(&filled.plain, literal); },
        [&filled, &request](QStringView member) {
            filled.values.append(memberText(request, member));
            filled.plain += filled.values.last();
        });
    return filled;
}

// The member named by a template that is one placeholder and nothing else; empty otherwise.
QString lonePlaceholder(const QString &text)
{
    const Placeholder placeholder = nextPlaceholder(text, 0);
    if (placeholder.start != 0 || placeholder.end != text.size())
        return QString();
    return text.mid(1, text.size() - 2);
}

// The document with every member whose name its object already holds taken out, so that
// the first of them is the one in force (the parser would keep the last); *names gets each
// such name with the names it sits under ("getCalls", "getCalls/url"). A scan of the text
// of a document that parses: a name spelled once with escapes and once without is not
// matched.
// *distinct gets the document with each repeated name overwritten in place by other
// characters of the same length: it parses exactly when the document does, and Qt's parser,
// which leaks the values of names given twice, never sees one.
QByteArray withoutRepeatedNames(const QByteArray &data, QStringList *names, QByteArray *distinct)
{
    struct Level
    {
        bool object = false;
        QString path;           // the names it sits under, "/"-joined
        QList<QByteArray> seen; // the names of its members so far, as written
        QString key;            // the name of the member being read
        int lastComma = -1;     // where the member being read starts, comma included
        bool repeated = false;
    };
    QList<Level> levels;
    QList<QPair<int, int>> cuts; // [start, end) of each repeated member
    // The last string as written; a name is made text only when a ":" shows it is one.
    int lastStringStart = 0; // the first byte inside its quotes
    int lastStringEnd = 0;   // its closing quote
    int renamed = 0;
    *distinct = data;
    const int size = data.size();
    const auto endMember = [&cuts](Level &level, int at) {
        if (level.repeated && level.lastComma >= 0)
            cuts.append(qMakePair(level.lastComma, at));
        level.repeated = false;
    };
    for (int i = 0; i < size; ++i) {
        const char c = data.at(i);
        if (c == '"') {
            int j = i + 1;
            while (j < size && data.at(j) != '"')
                j += data.at(j) == '\\' ? 2 : 1;
            lastStringStart = i + 1;
            lastStringEnd = std::min(j, size);
            i = j;
        } else if (c == ':' && !levels.isEmpty() && levels.last().object) {
            Level &level = levels.last();
            const QByteArray written = data.mid(lastStringStart, lastStringEnd - lastStringStart);
            const QString lastString = QString::fromUtf8(written);
            level.key = lastString;
            level.repeated = level.seen.contains(written);
            if (!level.repeated) {
                level.seen.append(written);
            } else {
                const QString name =
                    level.path.isEmpty() ? lastString : level.path + QLatin1Char('/') + lastString;
                if (!names->contains(name))
                    names->append(name);
                // Letters and digits only, so no escape is cut in half.
                ++renamed;
                for (int k = lastStringStart, n = renamed; k < lastStringEnd; ++k, n /= 36)
                    (*distinct)[k] = "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
            }
        } else if (c == ',' && !levels.isEmpty()) {
            endMember(levels.last(), i);
            levels.last().lastComma = i;
        } else if (c == '{' || c == '[') {
            Level level;
            level.object = c == '{';
            if (!levels.isEmpty()) {
                const Level &parent = levels.last();
                const QString under = parent.object ? parent.key : QString();
                level.path = parent.path.isEmpty() ? under : parent.path + QLatin1Char('/') + under;
            }
            levels.append(level);
        } else if ((c == '}' || c == ']') && !levels.isEmpty()) {
            endMember(levels.last(), i);
            levels.removeLast();
        }
    }
    if (cuts.isEmpty())
        return data;
    // A cut inside another one goes with it; the rest are taken out from the back.
    std::sort(cuts.begin(), cuts.end());
    QList<QPair<int, int>> outer;
    for (const auto &cut : cuts) {
        if (outer.isEmpty() || cut.first >= outer.last().second)
            outer.append(cut);
    }
    QByteArray result = data;
    for (int k = outer.size() - 1; k >= 0; --k)
        result.remove(outer.at(k).first, outer.at(k).second - outer.at(k).first);
    return result;
}

} // namespace

void RequestMembers::set(const QString &name, const QString &text)
{
    for (auto &member : m_set) {
        if (member.first == name) {
            member.second = text;
            return;
        }
    }
    m_set.emplace_back(name, text);
}

const QString *RequestMembers::setText(QStringView name) const
{
    for (const auto &member : m_set) {
        if (member.first == name)
            return &member.second;
    }
    return nullptr;
}

bool RequestMembers::contains(QStringView name) const
{
    return setText(name) || m_request.contains(name);
}

bool HttpHelperCommon::load(const QString &path)
{
    const QString file = DevicePaths::resolve(path.isEmpty() ? m_path : path);
    const auto fail = [&file](const QString &cause) {
        if (logger("")->errorsOn())
            logger("")->error(
                QStringLiteral("HttpHelperCommon::load: request configuration \"%1\" not loaded: %2")
                    .arg(file, cause));
        return false;
    };
    QByteArray data;
    QString error;
    if (!DevicePaths::readFile(file, &data, &error)) {
        m_error = error;
        return fail(error);
    }
    // Names given twice are looked for only in text that parses; the entries are read
    // from the text without them, so that the first of each is the one checked and used.
    QStringList duplicates;
    QByteArray distinct;
    const QByteArray withoutRepeats = withoutRepeatedNames(data, &duplicates, &distinct);
    // Text that does not parse is read as it is, for the parser's own error. Without
    // names given twice the text is parsed once.
    QJsonParseError syntax;
    QJsonDocument document = QJsonDocument::fromJson(distinct, &syntax);
    if (syntax.error != QJsonParseError::NoError)
        duplicates.clear();
    else if (!duplicates.isEmpty())
        document = QJsonDocument::fromJson(withoutRepeats, &syntax);
    QMap<QString, Entry> entries;
    if (!parseEntries(document, syntax, &entries, &error)) {
        m_error = error;
        return fail(error);
    }
    m_error.clear();
    m_entries.swap(entries);
    m_duplicates = duplicates;
    if (!m_duplicates.isEmpty() && logger("")->warningsOn())
        logger("")->warning(QStringLiteral("HttpHelperCommon::load: request configuration \"%1\" names %2 "
                                           "more than once: the first of each is used")
                                .arg(file, m_duplicates.join(QStringLiteral(", "))));
    return true;
}

QString HttpHelperCommon::methodName(int op)
{
    switch (op) {
    case MethodGet:
        return QStringLiteral("GET");
    case MethodPut:
        return QStringLiteral("PUT");
    case MethodPost:
        return QStringLiteral("POST");
    case MethodDelete:
        return QStringLiteral("DELETE");
    default:
        return QString();
    }
}

const HttpHelperCommon::Entry &HttpHelperCommon::entry(const QString &name) const
{
    static const Entry none;
    const auto it = m_entries.constFind(name);
    return it == m_entries.constEnd() ? none : it.value();
}

const HttpHelperCommon::Entry &DoHttpReqCommon::entry() const
{
    static const HttpHelperCommon::Entry none;
    return m_helper ? m_helper->entry(m_name) : none;
}

int DoHttpReqCommon::getOp() const
{
    return entry().op;
}

int DoHttpReqCommon::getOp(const RequestMembers &request) const
{
    const HttpHelperCommon::Entry &found = entry();
    if (found.op == HttpHelperCommon::MethodNone || !hasPlaceholder(found.url))
        return found.op;
    QString missing;
    QString cause;
    forEachSegment(found.url, [&](QStringView segment, bool) {
        if (!missing.isEmpty() || !hasPlaceholder(segment))
            return;
        const FilledSegment filled = fillSegment(segment, request);
        int index = 0;
        forEachPart(
            segment, [](QStringView) {},
            [&](QStringView member) {
                if (missing.isEmpty() && filled.values.at(index).isEmpty()) {
                    missing = member.toString();
                    cause = QStringLiteral("it is absent or empty text");
                }
                ++index;
            });
        if (!missing.isEmpty())
            return;
        if (isDotSegment(filled.plain)) {
            const Placeholder first = nextPlaceholder(segment, 0);
            missing = segment.mid(first.start + 1, first.end - first.start - 2).toString();
            cause = QStringLiteral("its value makes the path segment \"%1\"").arg(filled.plain);
        }
    });
    if (missing.isEmpty())
        return found.op;
    if (logger("")->errorsOn())
        logger("")->error(QStringLiteral("DoHttpReqCommon: request \"%1\" not sent: its URL path needs the "
                                         "member \"%2\": %3")
                              .arg(m_name, missing, cause));
    return HttpHelperCommon::MethodNone;
}

QString DoHttpReqCommon::getUrl(const RequestMembers &request) const
{
    const QString &url = entry().url;
    if (!hasPlaceholder(url))
        return url;
    // Segment by segment, each member read once, nothing split or copied on the way: this
    // runs for every request.
    QString out;
    out.reserve(url.size() + 32);
    forEachSegment(url, [&](QStringView segment, bool more) {
        if (!hasPlaceholder(segment)) {
            append(&out, segment);
        } else {
            const FilledSegment filled = fillSegment(segment, request);
            // A member must not turn a segment into a dot segment, which the server would resolve.
            const bool dot = isDotSegment(filled.plain);
            int index = 0;
            forEachPart(
                segment, [&out](QStringView literal) { append(&out, literal); },
                [&](QStringView) {
                    if (!dot)
                        out += QLatin1String(QUrl::toPercentEncoding(filled.values.at(index)));
                    ++index;
                });
        }
        if (more)
            out += QLatin1Char('/');
    });
    return out;
}

std::map<QString, QString> DoHttpReqCommon::getQuery(const RequestMembers &request) const
{
    std::map<QString, QString> query;
    for (const auto &item : entry().query) {
        const QString member = lonePlaceholder(item.second);
        if (!member.isEmpty() && !request.contains(member))
            continue;
        query[item.first] =
            fill(item.second, [&request](QStringView name) { return memberText(request, name); });
    }
    return query;
}

std::map<QString, QString> DoHttpReqCommon::getHeader(const RequestMembers &request) const
{
    std::map<QString, QString> header;
    for (const auto &item : entry().header) {
        header[item.first] = fill(item.second, [&request](QStringView member) {
            QString text = memberText(request, member);
            text.remove(QLatin1Char('\r'));
            text.remove(QLatin1Char('\n'));
            return text;
        });
    }
    return header;
}

int DoHttpReqCommon::getOp(const QJsonObject &request) const
{
    return getOp(RequestMembers(request));
}

QString DoHttpReqCommon::getUrl(const QJsonObject &request) const
{
    return getUrl(RequestMembers(request));
}

std::map<QString, QString> DoHttpReqCommon::getQuery(const QJsonObject &request) const
{
    return getQuery(RequestMembers(request));
}

std::map<QString, QString> DoHttpReqCommon::getHeader(const QJsonObject &request) const
{
    return getHeader(RequestMembers(request));
}
