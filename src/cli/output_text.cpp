#include "output_text.h"

#include "meter_response.h"
#include "meter_values.h"
#include "record_output.h"

namespace cli {

namespace {

// One "Label: value" line, values aligned in one column.
QString Line(const QString &label, const QString &value)
{
    return QStringLiteral("%1 %2\n").arg(label + u':', -27).arg(value);
}

QString Lines(const QList<session::LabelledValue> &values)
{
    QString text;
    for (const session::LabelledValue &v : values)
        text += Line(v.label, v.value);
    return text;
}

} // namespace

QString IdentityText(const TMeterHeader &header)
{
    return Lines(session::IdentityValues(header));
}

QString MeterText(const TMeterHeader &header, const QByteArray &answer)
{
    return Lines(session::MeterValues(header, answer));
}

ReadRecords JoinRecords(const QList<meter::VariableData> &telegrams, bool moreRecords)
{
    ReadRecords joined;
    joined.telegrams = int(telegrams.size());
    joined.moreRecords = moreRecords;
    if (!telegrams.isEmpty()) {
        joined.error = telegrams.first().error;
        joined.ci = telegrams.first().header.ci;
    }
    for (const meter::VariableData &t : telegrams) {
        for (const meter::DataRecord &r : t.records) {
            // A DIF 0x1F with nothing behind it only says that another
            // telegram follows: the telegram count tells that already.
            if (r.dif == QByteArray(1, char(meter::kDifManufacturerDataMore)) && r.data.isEmpty())
                continue;
            joined.records.append(r);
        }
    }
    return joined;
}

QString RecordsText(const TMeterHeader &header, const ReadRecords &r)
{
    const auto hex2 = [](uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); };
    QString telegrams = QString::number(r.telegrams);
    if (r.moreRecords)
        telegrams += QStringLiteral(" (Grenze --max-telegrams erreicht, der Zähler hat weitere Datensätze)");
    if (!r.complete)
        telegrams += QStringLiteral(" (unvollständig: Telegramm %1 kam nicht)").arg(r.failedTelegram);
    QString count = QString::number(r.records.size());
    if (const QString error = meter::StructureErrorText(r.error, r.ci); !error.isEmpty())
        count += QStringLiteral(" (%1)").arg(error);
    QString text = Line(QStringLiteral("Medium"), QStringLiteral("%1 (%2)").arg(meter::MediumName(header.Medium),
                                                                                hex2(header.Medium)))
        + Line(QStringLiteral("Telegramme"), telegrams) + Line(QStringLiteral("Datensätze"), count);
    for (const meter::DataRecord &record : r.records)
        text += QStringLiteral("  ") + meter::RecordLogLine(record) + u'\n';
    return text;
}

} // namespace cli
