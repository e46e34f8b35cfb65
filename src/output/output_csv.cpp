#include "output_csv.h"

#include "output_texts.h"
#include "output_text.h"
#include "record_table.h"

#include <algorithm>

namespace output {

namespace {

void AppendField(QString &line, const QString &text)
{
    const bool quoted = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == u';' || c == u'"' || c == u'\n' || c == u'\r';
    });
    if (!quoted) {
        line += text;
        return;
    }
    // Quoted, with each quote doubled; the text between quotes goes in whole,
    // since a record's lists of values and telegrams are long fields.
    line += u'"';
    const QStringView field(text);
    qsizetype from = 0;
    for (qsizetype quote = field.indexOf(u'"'); quote >= 0; quote = field.indexOf(u'"', from)) {
        line += field.sliced(from, quote + 1 - from);
        line += u'"';
        from = quote + 1;
    }
    line += field.sliced(from);
    line += u'"';
}

} // namespace

QString CsvLineText(const QStringList &fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += u';';
        AppendField(line, fields[i]);
    }
    return line + QStringLiteral("\r\n");
}

QByteArray CsvLine(const QStringList &fields)
{
    return CsvLineText(fields).toUtf8();
}

QByteArray CsvBytes(const QStringList &header, const QList<QStringList> &rows)
{
    QByteArray bytes(kCsvByteOrderMark);
    bytes += CsvLine(header);
    for (const QStringList &row : rows)
        bytes += CsvLine(row);
    return bytes;
}

QStringList MeterCsvColumns()
{
    return {texts::kCsvId, texts::kCsvManufacturer, texts::kCsvMedium, texts::kCsvTime};
}

QStringList MeterCsvCells(const TMeterHeader &header, const QDateTime &time)
{
    return {header.Id, header.Manufacturer, MediumText(header.Medium), time.toString(texts::kCsvTimeFormat)};
}

QByteArray RecordCsv(const QList<record::Entry> &entries)
{
    QList<QStringList> rows;
    for (const record::Entry &e : entries)
        rows << RecordTableRow(e);
    return CsvBytes(RecordTableHeader(), rows);
}

} // namespace output
