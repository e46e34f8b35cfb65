#include "cli_args.h"

#include "meter_session.h"
#include "write_options.h"

namespace cli {

namespace {

const QString kProgram = QStringLiteral("qzrmbus-cli");

OptionSpec Port()
{
    return {QStringLiteral("port"), u'p', QStringLiteral("port"),
            QStringLiteral("Schnittstelle: COM1..COM4 (Abschnitt [Ports] der INI-Datei), ein Gerätepfad, "
                           "tcp://host:port oder rfc2217://host:port (ein RFC-2217-Gateway, das ablehnt oder noch "
                           "belegt ist, wird bis 5 s lang erneut gefragt; ?connect=MS ändert das). "
                           "Standard: [Data] Port der INI-Datei, sonst COM2.")};
}
OptionSpec Baud()
{
    return {QStringLiteral("baud"), u'b', QStringLiteral("rate"),
            QStringLiteral("Baudrate des PC: 300, 2400 oder 9600. Standard 2400. auto sucht die Baudrate des "
                           "Zählers (2400, 9600, 300; SND_NKE, dann REQ_UD2) und bleibt bei ihr; scan --baud all "
                           "sucht bei jeder Baudrate. Nicht an einem tcp://-Port (Exit-Code 6).")};
}
OptionSpec Address()
{
    return {QStringLiteral("address"), u'a', QStringLiteral("n"),
            QStringLiteral("M-Bus Adresse: 0..250, 254 (jeder einzelne Zähler) oder 255 (Broadcast). Standard 254.")};
}
OptionSpec Secondary()
{
    return {QStringLiteral("secondary"), QChar(), QStringLiteral("adresse"),
            QStringLiteral("Zähler über die Sekundäradresse auswählen statt über --address: 8 Ziffern der ID oder "
                           "16 Hex-Ziffern (ID, Hersteller, Version, Medium), F als Platzhalter. Der Befehl läuft "
                           "dann an Adresse 253; danach wird die Auswahl aufgehoben (SND_NKE an 253).")};
}
OptionSpec Verbose()
{
    return {QStringLiteral("verbose"), u'v', QString(),
            QStringLiteral("Jedes Telegramm wie im Log-Fenster auf stderr ausgeben (TX-Puffer:, RX-Puffer:).")};
}
OptionSpec Ini()
{
    return {QStringLiteral("ini"), QChar(), QStringLiteral("datei"),
            QStringLiteral("Konfigurationsdatei. Standard: qzrmbus.ini im Arbeitsverzeichnis.")};
}
OptionSpec Record()
{
    return {QStringLiteral("protokoll"), QChar(), QStringLiteral("datei"),
            QStringLiteral("Protokoll (SQLite-Datei oder postgresql://-URL). Standard: [Protokoll] Datenbank der "
                           "INI-Datei, sonst ~/.local/share/qzrmbus/protokoll.sqlite.")};
}
OptionSpec Json()
{
    return {QStringLiteral("json"), QChar(), QString(),
            QStringLiteral("Ergebnis als JSON (eine Zeile) statt Text; Schema in der Dokumentation.")};
}
OptionSpec Quiet()
{
    return {QStringLiteral("quiet"), u'q', QString(),
            QStringLiteral("Keine Meldungen auf stderr außer Fehlern (auch keine Fortschrittszeile).")};
}
OptionSpec Timeout()
{
    return {QStringLiteral("timeout"), QChar(), QStringLiteral("ms"),
            QStringLiteral("Wartezeit auf die Antwort je Versuch, 1..60000 ms. Standard: nach Telegramm und "
                           "Baudrate; beim scan die längste Antwortverzögerung nach EN 13757-2 (330 Bitzeiten "
                           "+ 50 ms) plus die Sendezeit des Telegramms, bei 2400 Baud 211 ms.")};
}
OptionSpec Retries()
{
    return {QStringLiteral("retries"), QChar(), QStringLiteral("n"),
            QStringLiteral("Wiederholungen ohne Antwort, 0..9. Standard 2 (drei Versuche), beim scan 0.")};
}
OptionSpec Help()
{
    return {QStringLiteral("help"), u'h', QString(), QStringLiteral("Diese Hilfe.")};
}
OptionSpec FactoryCode()
{
    return {QStringLiteral("factory-code"), QChar(), QStringLiteral("code"),
            QStringLiteral("Werkszugangscode. Sonst die Umgebungsvariable QZRMBUS_FACTORY_CODE, "
                           "sonst [Data] User der INI-Datei.")};
}

OptionSpec WriteAccessOption()
{
    return {QStringLiteral("write-access"), QChar(), QStringLiteral("hex"),
            QStringLiteral("Schreibzugriffswert vor den Werksfeldern, 8 Hex-Ziffern. Sonst [Data] WriteAccess "
                           "der INI-Datei, sonst der Wert des Builds.")};
}

QList<OptionSpec> Common(bool withAddress)
{
    QList<OptionSpec> o{Port(), Baud()};
    if (withAddress)
        o.append({Address(), Secondary()});
    o.append({Timeout(), Retries(), Json(), Verbose(), Quiet(), Ini(), Record(), Help()});
    return o;
}

// read: the meter's data, every telegram it has to send.
CommandSpec ReadCommand()
{
    CommandSpec read{QStringLiteral("read"), QString(), QStringLiteral("Zählerdaten lesen (REQ_UD2)"),
                     QStringLiteral("Liest den Zähler mit einem REQ_UD2 und gibt Kennung, Status und Fehler, "
                                    "Uhr, Energien, Leistungen, Stichtage, Fertigungsdatum und Kennwerte aus, "
                                    "danach die Datensätze der Antwort (EN 13757-3), eine Zeile je Datensatz. "
                                    "Kündigt der Zähler weitere Datensätze an (DIF 0x1F), wird erneut gefragt "
                                    "(--max-telegrams). "
                                    "Ein anderer Zähler: die empfangene Kennung und seine Datensätze; "
                                    "Exit-Code 5 nur, wenn sich seine Datensätze nicht lesen lassen, "
                                    "10 bei einer Fehlermeldung des Zählers (CI 0x70)."),
                     {}};
    read.description += QStringLiteral(" Mehrere Zähler in einem Aufruf: eine Liste in --address oder "
                                       "--secondary, oder --all; je Zähler ein Block (JSON: eine Zeile) mit "
                                       "seinem Ergebnis, Exit-Code 0 nur, wenn jeder gelesen wurde, sonst der "
                                       "des ersten Fehlers.");
    read.options.append({QStringLiteral("max-telegrams"), QChar(), QStringLiteral("n"),
                         QStringLiteral("Höchstens so viele Telegramme lesen, 1..255. Standard %1.")
                             .arg(session::kReadTelegrams)});
    OptionSpec address = Address();
    address.help += QStringLiteral(" Auch eine Liste von Adressen und Bereichen innerhalb 0..250, z. B. 1,5,20-22: "
                                   "jeder Zähler wird nacheinander gelesen.");
    OptionSpec secondary = Secondary();
    secondary.help += QStringLiteral(" Auch mehrere, durch Kommas getrennt, z. B. 12345678,25000020. Mit --all: die "
                                     "Maske der Suche über die Sekundäradressen, ohne Wert alle.");
    secondary.valueOptional = true;
    read.options.append({address, secondary,
                         {QStringLiteral("all"), QChar(), QString(),
                          QStringLiteral("Jeden Zähler lesen, den eine Suche findet: über die Primäradressen 0..250 "
                                         "(wie scan), mit --secondary über die Sekundäradressen (wie scan "
                                         "--secondary). Mehrere Zähler an einer Adresse oder mit einer ID: "
                                         "Exit-Code 9.")}});
    return read;
}

// write: the values given, with their options from the write table.
CommandSpec WriteCommand()
{
    CommandSpec write{
        QStringLiteral("write"), QString(), QStringLiteral("Zählerdaten schreiben (SND_UD, CI 0x51)"),
        QStringLiteral("Liest den Zähler, ändert nur die angegebenen Werte und schreibt sie mit einem SND_UD; "
                       "alle anderen bleiben, wie der Zähler sie hält. Danach wird zurückgelesen und verglichen "
                       "(Exit-Code 7, wenn ein Wert nicht übernommen wurde). Geprüft wird wie im Fenster; bei "
                       "einem Fehler wird nichts gesendet (Exit-Code 6). Die Werksfelder brauchen den "
                       "Werkszugangscode."),
        {}};
    for (const WriteOption &o : WriteOptions())
        write.options.append({o.name, QChar(), o.valueName, o.help});
    write.options.append({
        {QStringLiteral("no-verify"), QChar(), QString(),
         QStringLiteral("Nach der Quittung nicht zurücklesen und vergleichen.")},
        FactoryCode(),
        WriteAccessOption(),
    });
    return write;
}

// scan: the meters on the bus by primary or secondary address.
CommandSpec ScanCommand()
{
    CommandSpec scan{
        QStringLiteral("scan"), QString(), QStringLiteral("Zähler am Bus suchen (Primär- oder Sekundäradressen)"),
        QStringLiteral("Fragt jede Primäradresse des Bereichs einmal mit einem REQ_UD2 ab und gibt Adresse, "
                       "ID, Hersteller und Generation jedes antwortenden Zählers aus. Mit --secondary: Baumsuche "
                       "über die Sekundäradressen, jeder Zähler mit ID, Hersteller, Version, Medium und "
                       "Primäradresse. Kein Zähler: Exit-Code 4."),
        {}};
    scan.options.append({
        {QStringLiteral("range"), QChar(), QStringLiteral("von-bis"),
         QStringLiteral("Adressbereich innerhalb 0..250, z. B. 0-250 oder 17. Standard 0-250.")},
        {QStringLiteral("secondary"), QChar(), QStringLiteral("maske"),
         QStringLiteral("Statt der Primäradressen nach Sekundäradressen suchen (Baumsuche über die Ziffern der "
                        "ID mit Platzhaltern); die Maske (8 oder 16 Stellen, F als Platzhalter) grenzt die "
                        "Suche ein, Standard FFFFFFFF. Gibt ID, Hersteller, Version, Medium und Primäradresse "
                        "jedes Zählers aus, auch wenn mehrere dieselbe Primäradresse haben."),
         true},
    });
    return scan;
}

// protokoll: the record's entries, filtered.
CommandSpec RecordListCommand()
{
    CommandSpec log{
        QStringLiteral("protokoll"), QString(), QStringLiteral("Das Protokoll aller Vorgänge auflisten"),
        QStringLiteral("Listet die Einträge des Protokolls, die ältesten zuerst: jeden Lese- und Änderungsvorgang "
                       "mit Zeit, Station, Benutzer, Schnittstelle, Adresse, Zähler, Werten und Ergebnis (mit -v "
                       "auch die Telegramme). Die Filter gelten zusammen. Ergebnis unbekannt: eine Änderung, die "
                       "begonnen, aber nie abgeschlossen wurde; abgebrochen: vom Benutzer, bevor etwas gesendet "
                       "war, das den Zähler ändert."),
        {}};
    log.options.append({
        {QStringLiteral("id"), QChar(), QStringLiteral("id"),
         QStringLiteral("Nur Einträge dieses Zählers (ID, wie gelesen, 8 Stellen).")},
        {QStringLiteral("address"), u'a', QStringLiteral("adresse"),
         QStringLiteral("Nur Einträge an diese Adresse (Primäradresse wie 5 oder 254; 253 nach einer Auswahl "
                        "über die Sekundäradresse).")},
        {QStringLiteral("operation"), QChar(), QStringLiteral("vorgang"),
         QStringLiteral("Nur dieser Vorgang: lesen, schreiben, reset, baudrate, rtc, einfrieren, scan, suche, "
                        "baudsuche, beobachten.")},
        {QStringLiteral("outcome"), QChar(), QStringLiteral("ergebnis"),
         QStringLiteral("Nur dieses Ergebnis: ok, fehler, abgelehnt, abgebrochen, unbekannt.")},
        {QStringLiteral("from"), QChar(), QStringLiteral("zeit"),
         QStringLiteral("Nur Einträge, die zu oder nach dieser Zeit begannen: ISO 8601 (2026-12-16, "
                        "2026-12-16T08:00, 2026-12-16T08:00:30, mit Z oder Versatz wie +01:00); ohne Zone "
                        "Ortszeit, ein Datum allein ab 00:00.")},
        {QStringLiteral("to"), QChar(), QStringLiteral("zeit"),
         QStringLiteral("Nur Einträge, die bis zu dieser Zeit begannen; eine Grenze umfasst ihre ganze Einheit "
                        "(ein Datum bis zu seinem Ende, 08:00 bis 08:00:59).")},
        {QStringLiteral("serie"), QChar(), QStringLiteral("name"),
         QStringLiteral("Nur die Einträge dieser Serie (qzrmbus-cli serie): jeder Zähler, auch abgelehnte und "
                        "bereits programmierte.")},
        {QStringLiteral("csv"), QChar(), QString(),
         QStringLiteral("Als CSV wie der Export der Bus-Fenster (UTF-8, ';', eine Zeile je Eintrag).")},
    });
    return log;
}

// serie: a factory station, meter after meter from a profile.
CommandSpec SeriesCommand()
{
    CommandSpec serie{
        QStringLiteral("serie"), QString(), QStringLiteral("Zähler einer Serie programmieren (Endprüfplatz)"),
        QStringLiteral("Wartet, bis genau ein Zähler an Adresse 254 antwortet (mehrere: abgelehnt), liest ihn, "
                       "nimmt die nächste freie ID der Serie aus dem Protokoll (über alle Stationen eindeutig), "
                       "schreibt ID, Adresse und die Werte des Profils in einem SND_UD, liest zurück und "
                       "vergleicht; ein Zähler, dessen ID die Serie schon programmiert hat, wird übersprungen. "
                       "Danach wartet die Station, bis der Zähler abgenommen ist. Eine Zeile je Zähler; "
                       "Exit-Code 0, wenn alle --count Zähler programmiert sind."),
        {}};
    serie.options.append({
        {QStringLiteral("profile"), QChar(), QStringLiteral("datei"),
         QStringLiteral("Serienprofil (INI): [Serie] Name=, IDs=erste-letzte, Adresse=; [Werte] wie die Optionen "
                        "von write ohne --; [Etikett] Breite=, Hoehe= in mm (62 x 29).")},
        {QStringLiteral("count"), QChar(), QStringLiteral("n"),
         QStringLiteral("So viele Zähler programmieren, 1..1000000. Standard: bis zum Abbruch (Strg+C).")},
        {QStringLiteral("label-dir"), QChar(), QStringLiteral("ordner"),
         QStringLiteral("Je Zähler ein Etikett als PDF (<ID>.pdf) in diesen Ordner.")},
        {QStringLiteral("status"), QChar(), QString(),
         QStringLiteral("Nur den Stand der Serie ausgeben: programmiert, fehlerhaft, unbekannt, frei; jede "
                        "fehlerhafte und unbekannte ID zur Prüfung. Öffnet keine Schnittstelle.")},
        FactoryCode(),
        WriteAccessOption(),
    });
    return serie;
}

QList<CommandSpec> BuildCommands()
{
    QList<CommandSpec> c;

    c.append(ReadCommand());
    c.append(WriteCommand());

    c.append({QStringLiteral("reset"), QString(), QStringLiteral("Application Reset (CI 0x50)"),
              QStringLiteral("Sendet einen Application Reset an den Zähler."), {}});
    c.append({QStringLiteral("freeze"), QString(),
              QStringLiteral("Energiewerte aller Zähler in die Stichtagswerte (CI 0x54 an 255)"),
              QStringLiteral("Sendet den Freeze an alle Zähler (Adresse 255); kein Zähler quittiert."),
              {}});
    c.append({QStringLiteral("baud"), QStringLiteral("300|2400|9600"),
              QStringLiteral("M-Bus-Baudrate des Zählers ändern (CI 0xB8/0xBB/0xBD)"),
              QStringLiteral("Stellt die M-Bus-Baudrate des Zählers um. Die Quittung kommt noch mit der "
                             "bisherigen Baudrate; danach mit --baud <rate> weiterarbeiten."),
              {}});
    CommandSpec rtc{QStringLiteral("rtc"), QStringLiteral("on|off"),
                    QStringLiteral("RTC-Kalibrationsmodus ein (CI 0xB3) oder aus (Application Reset)"),
                    QStringLiteral("Gibt das 1-Hz-Signal der Zähleruhr frei (on) oder beendet den Modus mit "
                                   "einem Application Reset (off). Nur im Werksmodus."),
                    {}};
    rtc.options.append(FactoryCode());
    c.append(rtc);

    c.append(ScanCommand());
    c.append(RecordListCommand());
    c.append(SeriesCommand());

    // The command's own options first, then the common ones; the record's
    // list opens no port.
    for (CommandSpec &command : c) {
        if (command.name == u"protokoll") {
            command.options += {Json(), Verbose(), Ini(), Record(), Help()};
            continue;
        }
        // read has address options of its own, which take lists; serie
        // works at 254 alone.
        const bool hasAddress = command.name != u"freeze" && command.name != u"scan" && command.name != u"read"
                                && command.name != u"serie";
        command.options += Common(hasAddress);
    }
    return c;
}

const OptionSpec *FindOption(const CommandSpec &command, const QString &name, bool isShort)
{
    for (const OptionSpec &o : command.options) {
        if (isShort ? (!o.shortName.isNull() && name == QString(o.shortName)) : name == o.name)
            return &o;
    }
    return nullptr;
}

QString Synopsis(const CommandSpec &command)
{
    QString s = kProgram + u' ' + command.name + QStringLiteral(" [Optionen]");
    if (!command.arguments.isEmpty())
        s += u' ' + command.arguments;
    return s;
}

} // namespace

const QList<CommandSpec> &Commands()
{
    static const QList<CommandSpec> commands = BuildCommands();
    return commands;
}

const CommandSpec *FindCommand(const QString &name)
{
    for (const CommandSpec &c : Commands()) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

namespace {

// The first word: --version, the help (of a command, with "help <befehl>"),
// or the command. Returns false when nothing follows it to parse: the
// result, or its error, is in `result`.
bool ParseCommandWord(const QStringList &arguments, Arguments &a, ParseResult &result)
{
    if (arguments.isEmpty()) {
        result.error = QStringLiteral("Kein Befehl angegeben.");
        return false;
    }
    const QString &first = arguments.first();
    if (first == u"--version") {
        a.version = true;
        result.arguments = a;
        return false;
    }
    if (first == u"-h" || first == u"--help" || first == u"help") {
        a.help = true;
        if (first == u"help" && arguments.size() > 1) {
            a.command = FindCommand(arguments.at(1));
            if (!a.command) {
                result.error = QStringLiteral("Unbekannter Befehl: %1").arg(arguments.at(1));
                return false;
            }
        }
        result.arguments = a;
        return false;
    }
    a.command = FindCommand(first);
    if (!a.command) {
        result.error = QStringLiteral("Unbekannter Befehl: %1").arg(first);
        return false;
    }
    return true;
}

// The option at `arguments[i]` (long, short, with its value attached, after
// '=' or as the next word, which `i` then passes) into `a`. Returns the
// error, empty when there is none.
QString ParseOption(const QStringList &arguments, int &i, Arguments &a)
{
    const QString &arg = arguments.at(i);
    const bool isLong = arg.startsWith(u"--");
    QString name = arg.mid(isLong ? 2 : 1);
    std::optional<QString> inlineValue;
    if (isLong) {
        const qsizetype eq = name.indexOf(u'=');
        if (eq >= 0) {
            inlineValue = name.mid(eq + 1);
            name.truncate(eq);
        }
    } else if (name.size() > 1) {
        // "-a5", "-b9600": a short option with its value attached.
        inlineValue = name.mid(1);
        name.truncate(1);
    }
    const OptionSpec *spec = FindOption(*a.command, name, !isLong);
    if (!spec)
        return QStringLiteral("Unbekannte Option für %1: %2").arg(a.command->name, arg);
    if (spec->name == u"help") {
        a.help = true;
        return QString();
    }
    QString value;
    if (spec->valueName.isEmpty()) {
        if (inlineValue && !isLong)
            return QStringLiteral("Unbekannte Option für %1: %2").arg(a.command->name, arg);
        if (inlineValue)
            return QStringLiteral("Option --%1 hat keinen Wert.").arg(spec->name);
    } else if (inlineValue) {
        value = *inlineValue;
    } else if (spec->valueOptional) {
        // Only a word that is no option is its value.
        if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(u'-'))
            value = arguments.at(++i);
    } else if (i + 1 < arguments.size()) {
        value = arguments.at(++i);
    } else {
        return QStringLiteral("Option --%1 braucht einen Wert (%2).").arg(spec->name, spec->valueName);
    }
    if (a.values.contains(spec->name))
        return QStringLiteral("Option --%1 ist mehrfach angegeben.").arg(spec->name);
    a.values.insert(spec->name, value);
    return QString();
}

} // namespace

ParseResult ParseArguments(const QStringList &arguments)
{
    ParseResult result;
    Arguments a;
    if (!ParseCommandWord(arguments, a, result))
        return result;

    bool optionsEnded = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (!optionsEnded && arg == u"--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || arg.size() < 2 || arg.front() != u'-') {
            a.positionals.append(arg);
            continue;
        }
        if (const QString error = ParseOption(arguments, i, a); !error.isEmpty()) {
            result.error = error;
            return result;
        }
    }

    if (!a.help) {
        const qsizetype expected = a.command->arguments.isEmpty() ? 0 : 1;
        if (a.positionals.size() != expected) {
            result.error = expected == 0
                ? QStringLiteral("Unerwartetes Argument für %1: %2").arg(a.command->name, a.positionals.first())
                : QStringLiteral("%1 erwartet genau ein Argument: %2").arg(a.command->name, a.command->arguments);
            return result;
        }
    }
    result.arguments = a;
    return result;
}

QString OverviewHelp()
{
    QString s = QStringLiteral("Aufruf: %1 <befehl> [Optionen]\n\n"
                               "M-Bus-Master für den QZR-Energiezähler (EN 13757-2/-3) auf der Kommandozeile.\n\n"
                               "Befehle:\n").arg(kProgram);
    for (const CommandSpec &c : Commands()) {
        const QString name = c.arguments.isEmpty() ? c.name : c.name + u' ' + c.arguments;
        s += QStringLiteral("  %1%2\n").arg(name, -22).arg(c.summary);
    }
    s += QStringLiteral("\n%1 <befehl> --help zeigt die Optionen eines Befehls.\n\n"
                        "Exit-Codes: 0 ok, 1 Kommunikationsfehler, 2 ungültige Argumente, 3 Schnittstellenfehler,\n"
                        "4 keine Antwort (Timeout), 5 unbekanntes Gerät, 6 Eingabe abgelehnt,\n"
                        "7 geschrieben, aber nicht übernommen, 8 keine Quittung der Auswahl (--secondary),\n"
                        "9 Kollision bei der Auswahl, 10 Fehlermeldung des Zählers (CI 0x70),\n"
                        "11 keine gültige Antwort (Rahmen ist kein RSP_UD), 12 Protokoll nicht schreibbar\n"
                        "(nichts gesendet), 13 Protokoll unvollständig, 130 abgebrochen (SIGINT/SIGTERM).\n").arg(kProgram);
    return s;
}

QString CommandHelp(const CommandSpec &command)
{
    QString s = QStringLiteral("Aufruf: %1\n\n%2\n\nOptionen:\n").arg(Synopsis(command), command.description);
    for (const OptionSpec &o : command.options) {
        QString left = o.shortName.isNull() ? QStringLiteral("    ") : QStringLiteral("-%1, ").arg(o.shortName);
        left += QStringLiteral("--") + o.name;
        if (!o.valueName.isEmpty())
            left += (o.valueOptional ? QStringLiteral(" [<%1>]") : QStringLiteral(" <%1>")).arg(o.valueName);
        if (left.size() > 30)
            s += QStringLiteral("  %1\n  %2%3\n").arg(left, QString(32, u' '), o.help);
        else
            s += QStringLiteral("  %1  %2\n").arg(left, -30).arg(o.help);
    }
    return s;
}

} // namespace cli
