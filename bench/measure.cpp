/*
 * Builds report lines and prints them. The builders in measures fill a Measure and settle its
 * verdict when they create it. Report keeps the lines in the order they were added and renders
 * them either as an aligned text table followed by notes, or as one JSON object per line.
 * formatNumber sets the decimals of the table's figures by their size. allTargetsMet fails only on
 * Missed lines; Info and Unavailable lines never count against it.
 */
#include "measure.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

std::optional<double> Measure::ratio() const
{
    // There is no ratio when either figure is absent or the peer is zero, so nothing is divided by
    // zero; value 12 over peer 4 gives 3.
    if (!value || !peer || *peer == 0.0)
        return std::nullopt;
    return *value / *peer;
}

namespace measures {

Measure atMost(const QString &name, std::optional<double> value, const QString &unit, double bound,
               const QString &target)
{
    Measure m;
    m.name = name;
    m.value = value;
    m.unit = unit;
    m.peer = bound;
    m.target = target;
    // A missing value is Unavailable, not Missed, and the bound is inclusive: 5 against a bound of
    // 5 is Met.
    m.verdict = !value ? Measure::Verdict::Unavailable
                       : (*value <= bound ? Measure::Verdict::Met : Measure::Verdict::Missed);
    return m;
}

Measure versus(const QString &name, std::optional<double> value, std::optional<double> peer,
               const QString &unit, const QString &target, std::optional<bool> met)
{
    Measure m;
    m.name = name;
    m.value = value;
    m.unit = unit;
    m.peer = peer;
    m.target = target;
    // Without a value the verdict is Unavailable whatever met says; with a value but no met, it is
    // Info.
    if (!value)
        m.verdict = Measure::Verdict::Unavailable;
    else if (met)
        m.verdict = *met ? Measure::Verdict::Met : Measure::Verdict::Missed;
    else
        m.verdict = Measure::Verdict::Info;
    return m;
}

Measure unavailable(const QString &name, const QString &unit, const QString &why)
{
    Measure m;
    m.name = name;
    m.unit = unit;
    m.verdict = Measure::Verdict::Unavailable;
    // The reason is printed in the notes section below the table.
    m.note = why;
    return m;
}

} // namespace measures

QString formatNumber(double value)
{
    const double magnitude = std::fabs(value);
    // Whole numbers and magnitudes of 1000 or more get no decimals. So 1234.56 gives "1235", 42.0
    // gives "42", 123.45 gives "123.5", 3.14159 gives "3.14" and 0.01234 gives "0.012".
    if (magnitude >= 1000.0 || value == std::floor(value))
        return QString::number(value, 'f', 0);
    if (magnitude >= 100.0)
        return QString::number(value, 'f', 1);
    if (magnitude >= 1.0)
        return QString::number(value, 'f', 2);
    return QString::number(value, 'f', 3);
}

namespace {

QString verdictText(Measure::Verdict verdict)
{
    switch (verdict) {
    case Measure::Verdict::Met:
        return QStringLiteral("met");
    case Measure::Verdict::Missed:
        return QStringLiteral("MISSED");
    case Measure::Verdict::Info:
        return QStringLiteral("-");
    case Measure::Verdict::Unavailable:
        return QStringLiteral("n/a");
    }
    // Reached only for a value outside the enum.
    return QString();
}

QString orDash(const std::optional<double> &figure)
{
    return figure ? formatNumber(*figure) : QStringLiteral("-");
}

} // namespace

void Report::add(const std::vector<Measure> &more)
{
    m_measures.insert(m_measures.end(), more.begin(), more.end());
}

void Report::printTable(QTextStream &out) const
{
    const QStringList header{QStringLiteral("measure"), QStringLiteral("value"), QStringLiteral("unit"),
                             QStringLiteral("peer"),    QStringLiteral("ratio"), QStringLiteral("target"),
                             QStringLiteral("verdict")};
    std::vector<QStringList> rows;
    rows.push_back(header);
    for (const Measure &m : m_measures) {
        const std::optional<double> ratio = m.ratio();
        rows.push_back({m.name, orDash(m.value), m.unit, orDash(m.peer),
                        ratio ? QString::number(*ratio, 'f', 3) : QStringLiteral("-"), m.target,
                        verdictText(m.verdict)});
    }
    // Each column is as wide as its widest cell, the header included.
    std::vector<int> widths(header.size(), 0);
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    auto printRow = [&](const QStringList &row) {
        QString line;
        for (int i = 0; i < row.size(); ++i) {
            // The value, peer and ratio columns are right-aligned so their digits line up; the
            // others are left-aligned.
            const bool numeric = i == 1 || i == 3 || i == 4;
            line += numeric ? row[i].rightJustified(widths[i]) : row[i].leftJustified(widths[i]);
            if (i + 1 < row.size())
                line += QStringLiteral("  ");
        }
        // trimmed drops the padding left after the last column.
        out << line.trimmed() << '\n';
    };
    printRow(rows.front());
    int total = 0;
    for (int width : widths)
        total += width + 2;
    // The rule spans every column plus the two-space gaps between them: each column adds its width
    // plus 2, less the gap after the last one.
    out << QString(total - 2, QLatin1Char('-')) << '\n';
    for (std::size_t i = 1; i < rows.size(); ++i)
        printRow(rows[i]);

    // The "notes:" heading is printed once, before the first line that has a note, and not at all
    // when no line has one.
    bool notes = false;
    for (const Measure &m : m_measures) {
        if (m.note.isEmpty())
            continue;
        if (!notes)
            out << "\nnotes:\n";
        notes = true;
        out << "  " << m.name << ": " << m.note << '\n';
    }
    out.flush();
}

void Report::printJson(QTextStream &out) const
{
    // Written by hand to keep the members in the documented order.
    auto text = [](const QString &value) {
        // A string is escaped as JSON by encoding a one-element array and cutting off the
        // brackets, which leaves the quoted, escaped string.
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    auto figure = [](const std::optional<double> &value) {
        // NaN and infinities are not valid JSON numbers, so they print as null, like a missing
        // figure; finite values keep 12 significant digits.
        return value && std::isfinite(*value) ? QString::number(*value, 'g', 12) : QStringLiteral("null");
    };
    for (const Measure &m : m_measures) {
        out << "{\"name\":" << text(m.name) << ",\"value\":" << figure(m.value)
            << ",\"unit\":" << text(m.unit) << ",\"peer\":" << figure(m.peer)
            << ",\"ratio\":" << figure(m.ratio()) << "}\n";
    }
    out.flush();
}

bool Report::allTargetsMet() const
{
    return std::none_of(m_measures.begin(), m_measures.end(),
                        [](const Measure &m) { return m.verdict == Measure::Verdict::Missed; });
}
