// qzrmbus-cli protokoll: the record's entries, filtered, as text, JSON or
// CSV. Opens no port.
#include "invocation.h"

#include "cli_texts.h"
#include "output_csv.h"
#include "output_json.h"
#include "output_text.h"
#include "record_table.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace cli {

namespace {

// A point in time from ISO 8601: a date, optionally with hours and minutes,
// optionally seconds, and "Z" or an offset; without either the time is
// local. A bound counts its whole precision: `last` gives the last
// millisecond of the day, minute or second named. nullopt for anything
// else, a day or an hour that does not exist included.
std::optional<QDateTime> TimeOf(const QString &text, bool last)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?(Z|[+-]\d{2}:?\d{2})?)?$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto part = [&m](int i) { return m.captured(i).toInt(); };
    const QDate day(part(1), part(2), part(3));
    if (!day.isValid())
        return std::nullopt;
    if (!m.hasCaptured(4))
        return last ? day.endOfDay() : day.startOfDay();
    const bool withSeconds = m.hasCaptured(6);
    const QTime time(part(4), part(5), withSeconds ? part(6) : 0);
    if (!time.isValid())
        return std::nullopt;
    QTimeZone zone = QTimeZone::systemTimeZone();
    if (const QString z = m.captured(7); z == u"Z") {
        zone = QTimeZone::utc();
    } else if (!z.isEmpty()) {
        const QString digits = QString(z.sliced(1)).remove(u':');
        const int hours = digits.left(2).toInt();
        const int minutes = digits.right(2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        zone = QTimeZone((z.front() == u'-' ? -60 : 60) * (hours * 60 + minutes));
    }
    const QDateTime point(day, time, zone);
    if (!point.isValid())
        return std::nullopt;
    return last ? point.addMSecs((withSeconds ? 1000 : 60000) - 1) : point;
}

// One entry as lines; what a meter or a user supplied is shown with its
// control characters escaped.
QString EntryText(const record::Entry &e, bool telegrams)
{
    const auto or_ = [](const QString &text, const QString &none) {
        return text.isEmpty() ? none : output::EscapedControls(text);
    };
    QString text = QStringLiteral("#%1 %2 %3 %4, Adresse %5")
                       .arg(e.id)
                       .arg(record::TimeText(e.start), e.operation, record::OutcomeKey(e.outcome),
                            or_(e.address, QStringLiteral("-")));
    const auto safe = [](const QString &t) { return output::EscapedControls(t); };
    if (!e.meterId.isEmpty())
        text += QStringLiteral(", ID %1 (%2, Version %3, %4)")
                    .arg(safe(e.meterId), safe(e.manufacturer), safe(e.meterVersion), safe(e.medium));
    text += u'\n';
    text += QStringLiteral("    %1, %2, qzrmbus %3 (%4), %5; %6 = %7, %8 Baud; Ende %9\n")
                .arg(safe(e.context.station), safe(e.context.user), safe(e.context.version), safe(e.context.commit),
                     safe(e.context.mode), safe(e.port), safe(e.device), QString::number(e.baud),
                     or_(record::TimeText(e.end), QStringLiteral("-")));
    if (!e.parameters.isEmpty())
        text += QStringLiteral("    Parameter: %1\n").arg(safe(e.parameters));
    if (!e.message.isEmpty())
        text += QStringLiteral("    Meldung: %1\n").arg(safe(Text(e.message)));
    for (const record::Value &v : e.values)
        text += QStringLiteral("    %1\n").arg(safe(output::ValueLine(v)));
    if (telegrams)
        for (const record::Telegram &t : e.telegrams)
            text += QStringLiteral("    %1\n").arg(safe(output::TelegramLine(t)));
    return text;
}

} // namespace

int Invocation::protokoll()
{
    record::Filter filter;
    filter.meterId = a.value(QStringLiteral("id"));
    filter.address = a.value(QStringLiteral("address"));
    filter.operation = a.value(QStringLiteral("operation"));
    filter.series = a.value(QStringLiteral("serie"));
    if (a.isSet(QStringLiteral("outcome"))) {
        filter.outcome = record::OutcomeFromKey(a.value(QStringLiteral("outcome")));
        if (!filter.outcome)
            usage(texts::kCliBadValue.arg(QStringLiteral("outcome"), a.value(QStringLiteral("outcome")),
                                          texts::kCliRangeOutcome));
    }
    for (const auto &[option, bound, endOfDay] : {std::tuple{QStringLiteral("from"), &filter.from, false},
                                                  std::tuple{QStringLiteral("to"), &filter.to, true}}) {
        if (!a.isSet(option))
            continue;
        const std::optional<QDateTime> time = TimeOf(a.value(option), endOfDay);
        if (!time)
            usage(texts::kCliBadValue.arg(option, a.value(option), texts::kCliRangeTime));
        *bound = *time;
    }
    const bool csv = a.isSet(QStringLiteral("csv"));
    if (csv && json())
        usage(texts::kCliJsonAndCsv);

    std::unique_ptr<record::Store> records;
    const session::Recording opened =
        session::OpenRecording(a.value(QStringLiteral("protokoll")), settings, record::Context(), records,
                               record::Store::Access::ReadOnly);
    if (!records)
        fail(kExitRecord, opened.unavailable);
    // Written as the entries are read, so that a record of any size takes
    // the memory of one batch; nothing is written before the first batch
    // was read whole. CSV: the bytes the bus windows export, their byte
    // order mark through the text stream as its character; JSON: one array.
    bool first = true;
    const auto begin = [&] {
        if (csv)
            out << QChar(QChar::ByteOrderMark) << output::CsvLineText(output::RecordTableHeader());
        else if (json())
            out << u'[';
    };
    const bool read = records->Each(filter, [&](const record::Entry &e) {
        if (first)
            begin();
        if (csv)
            out << output::CsvLineText(output::RecordTableRow(e));
        else if (json())
            out << (first ? QString() : QStringLiteral(",")) << output::RecordEntryJson(e);
        else
            out << EntryText(e, verbose);
        first = false;
    });
    if (!read)
        fail(kExitRecord, records->LastError());
    if (first)
        begin();
    if (json())
        out << u']' << Qt::endl;
    return kExitOk;
}

} // namespace cli
