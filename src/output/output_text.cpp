#include "output_text.h"
#include "output_texts.h"

#include "meter_response.h"
#include "meter_values.h"
#include "record_names.h"

namespace output {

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

QString Hex2(uint8_t value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

QString MediumText(uint8_t medium)
{
    return QStringLiteral("%1 (%2)").arg(meter::MediumName(medium), Hex2(medium));
}

QString EscapedControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            out += QStringLiteral("\\x") + QStringLiteral("%1").arg(int(u), 2, 16, QLatin1Char('0')).toUpper();
        else if (u == u'\\')
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

QString HeaderLogLine(const meter::VariableDataHeader &h)
{
    if (h.kind == meter::HeaderKind::Fixed)
        return QStringLiteral("Feste Datenstruktur, ID: %1, Medium: %2 (%3), Status: %4")
            .arg(h.id, meter::MediumName(h.medium), Hex2(h.medium), Hex2(h.status));
    if (h.kind != meter::HeaderKind::Long)
        return {};
    return QStringLiteral("Hersteller: %1, ID: %2, Version: %3, Medium: %4 (%5)")
        .arg(h.manufacturer, h.id, Hex2(h.version), meter::MediumName(h.medium), Hex2(h.medium));
}

QString RecordLogLine(const meter::DataRecord &r)
{
    return meter::RecordName(r) + QStringLiteral(": ") + EscapedControls(meter::RecordValueText(r))
        + meter::RecordFaultText(r);
}

QStringList RecordLogLines(const meter::VariableData &d)
{
    QStringList lines;
    if (const QString h = HeaderLogLine(d.header); !h.isEmpty())
        lines << h;
    for (const meter::DataRecord &r : d.records)
        lines << RecordLogLine(r);
    if (const QString error = meter::StructureErrorText(d.error, d.header.ci); !error.isEmpty())
        lines << QStringLiteral("Datensätze: ") + error;
    if (d.moreRecordsFollow)
        lines << QStringLiteral("Weitere Datensätze folgen");
    return lines;
}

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
    QString telegrams = QString::number(r.telegrams);
    if (r.moreRecords)
        telegrams += QStringLiteral(" (Grenze --max-telegrams erreicht, der Zähler hat weitere Datensätze)");
    if (!r.complete)
        telegrams += QStringLiteral(" (unvollständig: Telegramm %1 kam nicht)").arg(r.failedTelegram);
    QString count = QString::number(r.records.size());
    if (const QString error = meter::StructureErrorText(r.error, r.ci); !error.isEmpty())
        count += QStringLiteral(" (%1)").arg(error);
    QString text = Line(QStringLiteral("Medium"), MediumText(header.Medium)) + Line(QStringLiteral("Telegramme"), telegrams) + Line(QStringLiteral("Datensätze"), count);
    for (const meter::DataRecord &record : r.records)
        text += QStringLiteral("  ") + RecordLogLine(record) + u'\n';
    return text;
}

QString MeterHeading(std::optional<uint8_t> primary, const QString &selection)
{
    return primary ? texts::kMeterAtAddress.arg(*primary) : texts::kMeterBySecondary.arg(selection);
}

QString OutcomeLine(const QString &failure)
{
    return texts::kMeterOutcome.arg(failure.isEmpty() ? texts::kMeterRead : failure);
}

} // namespace output
