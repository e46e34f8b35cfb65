/*
 * Turns a text list into MeterState values, one line at a time. ParseMeterList strips comments,
 * splits the line at white space and passes the fields to ParseMeterLine, which takes an optional
 * rate off the end, checks the fixed fields from left to right and reads what remains as qzr or
 * hex telegrams. The first bad line ends the parse, so a caller gets the full list or none of it.
 */
#include "meter_list.h"

#include "mbus_types.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace sim {

namespace {

// The pattern must cover the whole text: [0-9]{8} refuses nine digits instead of finding eight
// among them.
bool Matches(const QString &pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// The rates of EN 13757-2 a meter may run at.
constexpr int kMeterRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

// One line's meter, or an error text without the line number.
std::optional<MeterState> ParseMeterLine(QStringList fields, QString *error)
{
    int baud = MeterState().baudRate;
    if (!fields.isEmpty() && fields.last().startsWith(QLatin1String("baud="), Qt::CaseInsensitive)) {
        // Taking the field off keeps it out of the field count and the joined hex below.
        // "baud=9600" leaves "9600".
        const QString rate = fields.takeLast().mid(5);
        bool ok = false;
        baud = rate.toInt(&ok);
        if (!ok || std::find(std::begin(kMeterRates), std::end(kMeterRates), baud) == std::end(kMeterRates)) {
            *error = QStringLiteral("Ungültige Baudrate: %1 (erlaubt 300, 600, 1200, 2400, 4800, 9600, 19200, 38400)")
                         .arg(rate);
            return std::nullopt;
        }
    }
    // Five fixed fields and at least one more; the indexing below relies on this.
    if (fields.size() < 6) {
        *error = QStringLiteral("Zu wenige Angaben (Primäradresse, ID, Hersteller, Version, Medium, "
                                "dann qzr oder Hex-Bytes)");
        return std::nullopt;
    }
    MeterState s;
    s.baudRate = baud;
    bool ok = false;
    const int primary = fields[0].toInt(&ok);
    // toInt alone would also take a sign, as in "+5". The pattern refuses signs, so only the upper
    // bound needs a test.
    if (!Matches(QStringLiteral("[0-9]{1,3}"), fields[0]) || !ok || primary > 250) {
        *error = QStringLiteral("Ungültige Primäradresse: %1 (erlaubt 0..250)").arg(fields[0]);
        return std::nullopt;
    }
    s.primaryAddress = uint8_t(primary);
    if (!Matches(QStringLiteral("[0-9]{8}"), fields[1])) {
        *error = QStringLiteral("Ungültige Identnummer: %1 (8 Ziffern)").arg(fields[1]);
        return std::nullopt;
    }
    s.id = fields[1].toUInt(nullptr, 16); // the BCD digits read as hexadecimal digits
    if (!Matches(QStringLiteral("[A-Za-z]{3}"), fields[2])) {
        *error = QStringLiteral("Ungültiges Herstellerkürzel: %1 (3 Buchstaben A-Z)").arg(fields[2]);
        return std::nullopt;
    }
    s.manufacturer = meter::PackManufacturer(fields[2].toUpper());
    const QString hexByte = QStringLiteral("[0-9A-Fa-f]{2}");
    if (!Matches(hexByte, fields[3])) {
        *error = QStringLiteral("Ungültige Version: %1 (2 Hex-Ziffern)").arg(fields[3]);
        return std::nullopt;
    }
    s.version = uint8_t(fields[3].toUInt(nullptr, 16));
    if (!Matches(hexByte, fields[4])) {
        *error = QStringLiteral("Ungültiges Medium: %1 (2 Hex-Ziffern)").arg(fields[4]);
        return std::nullopt;
    }
    s.medium = uint8_t(fields[4].toUInt(nullptr, 16));

    // Joining without a separator drops the blanks: "04 03 | 04 2B" becomes "0403|042B".
    const QString rest = fields.mid(5).join(QString());
    // The empty telegrams list is what marks the QZR meter for BuildResponse.
    if (rest.compare(QStringLiteral("qzr"), Qt::CaseInsensitive) == 0)
        return s;
    const QStringList parts = rest.split(QLatin1Char('|'));
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        // split keeps empty parts, so a leading, doubled or closing bar ends here: "0403|" reports
        // telegram 2.
        if (part.isEmpty()) {
            *error = QStringLiteral("Telegramm %1 ist leer").arg(i + 1);
            return std::nullopt;
        }
        // fromHex skips characters that are not hex digits, so bad input has to be caught before
        // the conversion.
        if (part.size() % 2 != 0 || !Matches(QStringLiteral("[0-9A-Fa-f]*"), part)) {
            *error = QStringLiteral("Ungültige Hex-Bytes in Telegramm %1: %2 (qzr oder Hex-Bytes)").arg(i + 1).arg(part);
            return std::nullopt;
        }
        const QByteArray records = QByteArray::fromHex(part.toLatin1());
        // BuildResponse cuts records at this same limit; refusing them here keeps a telegram from
        // being shortened unnoticed.
        if (records.size() > kMaxGenericRecords) {
            *error = QStringLiteral("Telegramm %1 hat %2 Bytes Datensätze, höchstens %3")
                         .arg(i + 1)
                         .arg(records.size())
                         .arg(kMaxGenericRecords);
            return std::nullopt;
        }
        s.telegrams.append(records);
    }
    return s;
}

} // namespace

std::optional<QList<MeterState>> ParseMeterList(const QString &text, QString *error)
{
    QList<MeterState> meters;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        const qsizetype comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        // The carriage return of a CRLF line end counts as white space and vanishes here too.
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (fields.isEmpty())
            continue;
        // A local text gives ParseMeterLine a valid target even when the caller passes a null
        // `error`.
        QString lineError;
        const std::optional<MeterState> s = ParseMeterLine(fields, &lineError);
        if (!s) {
            if (error)
                *error = QStringLiteral("Zeile %1: %2").arg(n + 1).arg(lineError);
            return std::nullopt;
        }
        meters.append(*s);
    }
    // Text without any meter gives an empty list, not nullopt; repeated addresses are kept as
    // listed.
    return meters;
}

} // namespace sim
