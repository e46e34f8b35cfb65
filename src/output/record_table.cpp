#include "record_table.h"

namespace output {

QStringList RecordTableHeader()
{
    return {QStringLiteral("Nr."),        QStringLiteral("Beginn (UTC)"), QStringLiteral("Ende (UTC)"),
            QStringLiteral("Station"),    QStringLiteral("Benutzer"),     QStringLiteral("Programm"),
            QStringLiteral("Commit"),     QStringLiteral("Modus"),        QStringLiteral("Schnittstelle"),
            QStringLiteral("Gerät"),      QStringLiteral("Baudrate"),     QStringLiteral("Adresse"),
            QStringLiteral("ID"),         QStringLiteral("Hersteller"),   QStringLiteral("Version"),
            QStringLiteral("Medium"),     QStringLiteral("Vorgang"),      QStringLiteral("Parameter"),
            QStringLiteral("Ergebnis"),   QStringLiteral("Meldung"),      QStringLiteral("Werte"),
            QStringLiteral("Telegramme")};
}

QString ValueLine(const record::Value &v)
{
    if (v.written.isEmpty() && v.readBack.isEmpty())
        return QStringLiteral("%1: %2").arg(v.name, v.read);
    QString line = QStringLiteral("%1: %2 -> %3").arg(v.name, v.read.isEmpty() ? QStringLiteral("?") : v.read,
                                                      v.written);
    if (!v.readBack.isEmpty())
        line += QStringLiteral(", zurückgelesen %1").arg(v.readBack);
    return line;
}

QString TelegramLine(const record::Telegram &t)
{
    QStringList parts;
    if (!t.tx.isEmpty())
        parts << QStringLiteral("TX: %1").arg(record::HexText(t.tx)) << QStringLiteral("RX: %1").arg(record::HexText(t.rx)).trimmed();
    if (!t.note.isEmpty())
        parts << t.note;
    return parts.join(u' ');
}

QStringList RecordTableRow(const record::Entry &e)
{
    QStringList values;
    for (const record::Value &v : e.values)
        values << ValueLine(v);
    QStringList telegrams;
    for (const record::Telegram &t : e.telegrams)
        telegrams << TelegramLine(t);
    return {QString::number(e.id),
            record::TimeText(e.start),
            record::TimeText(e.end),
            e.context.station,
            e.context.user,
            e.context.version,
            e.context.commit,
            e.context.mode,
            e.port,
            e.device,
            e.baud > 0 ? QString::number(e.baud) : QString(),
            e.address,
            e.meterId,
            e.manufacturer,
            e.meterVersion,
            e.medium,
            e.operation,
            e.parameters,
            record::OutcomeKey(e.outcome),
            e.message,
            values.join(u'\n'),
            telegrams.join(u'\n')};
}

} // namespace output
