#pragma once
// The data records of the simulator's QZR meter in its default state, as
// the general EN 13757-3 reader puts them in German: one table for the
// window's log and the command line's text output.

#include <QString>
#include <QStringList>

// `manufacturerData` is what follows DIF 0x0F, as upper-case hex.
inline QStringList SimulatorRecordLines(const QString &manufacturerData = QStringLiteral("2F311B"))
{
    return {
        QStringLiteral("Datum/Uhrzeit: 05.03.2009 13:07"),
        QStringLiteral("Datum/Uhrzeit (Zukunftswert): 01.01.2011 00:00"),
        QStringLiteral("Energie: 12,345 kWh"),
        QStringLiteral("Leistung: 1,500 kW"),
        QStringLiteral("Datum/Uhrzeit (Speicher 1): 01.01.2010 00:00"),
        QStringLiteral("Energie (Speicher 1): 10,000 kWh"),
        QStringLiteral("Energie (nur negative Beiträge): 0,678 kWh"),
        QStringLiteral("Leistung (nur negative Beiträge): 0,000 kW"),
        QStringLiteral("Energie (nur negative Beiträge, Speicher 1): 0,500 kWh"),
        QStringLiteral("Herstellerspezifisch: ") + manufacturerData,
    };
}

// The same lines as the command line prints them: indented, one per line.
inline QString SimulatorRecordText()
{
    QString text;
    for (const QString &line : SimulatorRecordLines())
        text += QStringLiteral("  ") + line + u'\n';
    return text;
}
