#include "csv.h"

namespace {

QString CsvField(const QString &text)
{
    if (!text.contains(u';') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace

QByteArray CsvLine(const QStringList &fields)
{
    QStringList out;
    for (const QString &field : fields)
        out << CsvField(field);
    return out.join(u';').toUtf8() + "\r\n";
}

QByteArray CsvBytes(const QStringList &header, const QList<QStringList> &rows)
{
    QByteArray bytes(kCsvByteOrderMark);
    bytes += CsvLine(header);
    for (const QStringList &row : rows)
        bytes += CsvLine(row);
    return bytes;
}
