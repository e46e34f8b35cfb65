// qzrmbus-cli protokoll: the record's entries, filtered, as text, JSON or
// CSV. Opens no port.
#include "invocation.h"

#include "cli_texts.h"
#include "output_json.h"
#include "record_table.h"

namespace cli {

namespace {

// A point in time from ISO 8601: a date alone is its first moment, or with
// `endOfDay` its last; without a zone the time is local.
std::optional<QDateTime> TimeOf(const QString &text, bool endOfDay)
{
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid())
        return endOfDay ? day.endOfDay() : day.startOfDay();
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

QString EntryText(const record::Entry &e, bool telegrams)
{
    const auto or_ = [](const QString &text, const QString &none) { return text.isEmpty() ? none : text; };
    QString text = QStringLiteral("#%1 %2 %3 %4, Adresse %5")
                       .arg(e.id)
                       .arg(record::TimeText(e.start), e.operation, record::OutcomeKey(e.outcome),
                            or_(e.address, QStringLiteral("-")));
    if (!e.meterId.isEmpty())
        text += QStringLiteral(", ID %1 (%2, Version %3, %4)").arg(e.meterId, e.manufacturer, e.meterVersion, e.medium);
    text += u'\n';
    text += QStringLiteral("    %1, %2, qzrmbus %3 (%4), %5; %6 = %7, %8 Baud; Ende %9\n")
                .arg(e.context.station, e.context.user, e.context.version, e.context.commit, e.context.mode, e.port,
                     e.device, QString::number(e.baud), or_(record::TimeText(e.end), QStringLiteral("-")));
    if (!e.parameters.isEmpty())
        text += QStringLiteral("    Parameter: %1\n").arg(e.parameters);
    if (!e.message.isEmpty())
        text += QStringLiteral("    Meldung: %1\n").arg(Text(e.message));
    for (const record::Value &v : e.values)
        text += QStringLiteral("    %1\n").arg(record::ValueLine(v));
    if (telegrams)
        for (const record::Telegram &t : e.telegrams)
            text += QStringLiteral("    %1\n").arg(record::TelegramLine(t));
    return text;
}

} // namespace

int Invocation::protokoll()
{
    record::Filter filter;
    filter.meterId = a.value(QStringLiteral("id"));
    filter.address = a.value(QStringLiteral("address"));
    filter.operation = a.value(QStringLiteral("operation"));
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
        session::OpenRecording(a.value(QStringLiteral("protokoll")), settings, record::Context(), records);
    if (!records)
        fail(kExitRecord, opened.unavailable);
    const std::optional<QList<record::Entry>> entries = records->Find(filter);
    if (!entries)
        fail(kExitRecord, records->LastError());

    if (csv) {
        // The bytes the bus windows export; the byte order mark they begin
        // with goes through the text stream as its character.
        const QByteArray bytes = record::TableCsv(*entries);
        out << QChar(QChar::ByteOrderMark) << QString::fromUtf8(bytes.sliced(3));
    } else if (json()) {
        out << RecordJson(*entries) << Qt::endl;
    } else {
        for (const record::Entry &e : *entries)
            out << EntryText(e, verbose);
    }
    return kExitOk;
}

} // namespace cli
