// qzrmbus-sim: a virtual QZR energy meter on a TCP port, or a whole M-Bus of
// meters from a list, so that the tool can be tried (and tested) without a
// meter and level converter. Prints every telegram received and every answer
// sent as a line of hexadecimal bytes.

#include "meter_list.h"
#include "meter_simulator.h"
#include "station_mode.h"
#include "mbus_types.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdlib>
#include <memory>

namespace {

constexpr quint16 kDefaultPort = 5025;

QTextStream &Out()
{
    static QTextStream out(stdout);
    return out;
}

// One line on stdout, flushed at once so that a reader sees it immediately.
void PrintLine(const QString &text)
{
    Out() << QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz")) << ' ' << text << Qt::endl;
}

QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

[[noreturn]] void Fail(const QString &message)
{
    QTextStream(stderr) << message << Qt::endl;
    std::exit(2);
}

int IntOption(const QCommandLineParser &p, const QString &name, int min, int max)
{
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    if (!ok || v < min || v > max)
        Fail(QStringLiteral("Ungültiger Wert für --%1: %2 (erlaubt %3..%4)").arg(name, p.value(name)).arg(min).arg(max));
    return v;
}

QByteArray HexOption(const QCommandLineParser &p, const QString &name)
{
    QString text = p.value(name);
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    if (text.size() % 2 != 0 || !QRegularExpression(QStringLiteral("^[0-9A-Fa-f]*$")).match(text).hasMatch())
        Fail(QStringLiteral("Ungültige Hex-Bytes für --%1: %2").arg(name, p.value(name)));
    return QByteArray::fromHex(text.toLatin1());
}

QString IdDigits(uint32_t id)
{
    return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper();
}

// The meters of --meters FILE and every --meter LINE, in that order.
QList<sim::MeterState> MeterListOptions(const QCommandLineParser &p)
{
    QList<sim::MeterState> meters;
    QString error;
    if (p.isSet(QStringLiteral("meters"))) {
        const QString path = p.value(QStringLiteral("meters"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            Fail(QStringLiteral("Kann die Zählerliste nicht lesen: %1").arg(path));
        const auto listed = sim::ParseMeterList(QString::fromUtf8(file.readAll()), &error);
        if (!listed)
            Fail(QStringLiteral("%1: %2").arg(path, error));
        meters += *listed;
    }
    for (const QString &line : p.values(QStringLiteral("meter"))) {
        const auto listed = sim::ParseMeterList(line, &error);
        if (!listed)
            Fail(QStringLiteral("--meter \"%1\": %2").arg(line, error));
        meters += *listed;
    }
    if (meters.isEmpty())
        Fail(QStringLiteral("Die Zählerliste enthält keinen Zähler"));
    return meters;
}

QString HexByte(uint8_t byte)
{
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

// One line of the start output for each meter on the bus.
QString MeterLine(int index, const sim::MeterState &s)
{
    const QString kind = s.telegrams.isEmpty()
                             ? QStringLiteral("QZR-Energiezähler")
                             : QStringLiteral("Datensätze in %1 Telegramm(en)").arg(s.telegrams.size());
    return QStringLiteral("  Zähler %1: Primäradresse %2, ID %3, Hersteller %4, Version %5, Medium %6, %7 Baud, %8")
        .arg(index + 1)
        .arg(s.primaryAddress)
        .arg(IdDigits(s.id), meter::ManufacturerLetters(s.manufacturer), HexByte(s.version), HexByte(s.medium))
        .arg(s.baudRate)
        .arg(kind);
}

// The command line: the bus (one meter or a list), the line and the faults.
void AddOptions(QCommandLineParser &p)
{
    p.setApplicationDescription(QStringLiteral(
        "Virtueller QZR-Energiezähler am M-Bus über TCP, oder ein M-Bus mit mehreren\n"
        "Zählern aus einer Liste (--meters, --meter).\n"
        "Im Programm einen Port auf tcp://<Adresse>:<Port> stellen,\n"
        "z. B. in der INI-Datei: [Ports] COM1=tcp://127.0.0.1:5025\n"
        "Mit --rfc2217 ein Gateway mit COM-Port-Steuerung: rfc2217://<Adresse>:<Port>;\n"
        "dann stellt das Programm die Baudrate, und jeder Zähler hört nur seine eigene."));
    p.addHelpOption();
    const QList<QCommandLineOption> options = {
        {{QStringLiteral("p"), QStringLiteral("port")},
         QStringLiteral("TCP-Port (0: ein freier Port). Standard %1.").arg(kDefaultPort), QStringLiteral("port"),
         QString::number(kDefaultPort)},
        {QStringLiteral("listen"), QStringLiteral("Adresse, auf der gehört wird. Standard 127.0.0.1."),
         QStringLiteral("adresse"), QStringLiteral("127.0.0.1")},
        {{QStringLiteral("a"), QStringLiteral("address")}, QStringLiteral("Primäradresse 0..250. Standard 1."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("id"), QStringLiteral("Identnummer, bis zu 8 Ziffern. Standard 12345678."),
         QStringLiteral("ziffern"), QStringLiteral("12345678")},
        {QStringLiteral("meters"),
         QStringLiteral("Zählerliste: je Zeile Primäradresse, ID (8 Ziffern), Hersteller (3 Buchstaben), Version und "
                        "Medium (je 2 Hex-Ziffern), dann qzr oder die Hex-Datensätze der Telegramme, getrennt durch |, "
                        "zuletzt wahlweise baud=<Baudrate> des Zählers (Standard 2400)."),
         QStringLiteral("datei")},
        {QStringLiteral("meter"),
         QStringLiteral("Ein Zähler mehr am Bus, eine Zeile wie in der Zählerliste. Mehrfach möglich."),
         QStringLiteral("zeile")},
        {QStringLiteral("write-access"), QStringLiteral("Schreibzugriffswert, 4 Bytes hex. Standard: der Wert des Builds."),
         QStringLiteral("hex")},
        {QStringLiteral("rfc2217"),
         QStringLiteral("Als Gateway mit COM-Port-Steuerung (RFC 2217): das Programm stellt die Baudrate der "
                        "Leitung; ein Telegramm mit einer anderen Baudrate als der eines Zählers erreicht ihn nur "
                        "als Störung, er antwortet nicht.")},
        {QStringLiteral("line-baud"),
         QStringLiteral("Leitungszeit: jedes Byte dauert 11 Bitzeiten dieser Baudrate. Standard: keine."),
         QStringLiteral("baud")},
        {QStringLiteral("faulty-answers"),
         QStringLiteral("Anzahl der Antworten mit den Fehlern unten (-1: alle). Standard -1."), QStringLiteral("n"),
         QStringLiteral("-1")},
        {QStringLiteral("echo"), QStringLiteral("Fehler: jedes empfangene Byte sofort zurücksenden.")},
        {QStringLiteral("silent"), QStringLiteral("Fehler: nicht antworten.")},
        {QStringLiteral("wrong-checksum"), QStringLiteral("Fehler: falsche Prüfsumme.")},
        {QStringLiteral("differing-l"), QStringLiteral("Fehler: die beiden L-Bytes unterscheiden sich.")},
        {QStringLiteral("missing-start"), QStringLiteral("Fehler: zweites 0x68 fehlt.")},
        {QStringLiteral("wrong-stop"), QStringLiteral("Fehler: falsches Stoppbyte.")},
        {QStringLiteral("wrong-kind"), QStringLiteral("Fehler: 0xE5 auf REQ_UD2, RSP_UD auf SND_UD.")},
        {QStringLiteral("pause-after"), QStringLiteral("Fehler: Pause nach k Antwortbytes."), QStringLiteral("k")},
        {QStringLiteral("pause-ms"), QStringLiteral("Länge der Pause in ms. Standard 100."), QStringLiteral("ms"),
         QStringLiteral("100")},
        {QStringLiteral("truncate"), QStringLiteral("Fehler: nur die ersten n Antwortbytes senden."),
         QStringLiteral("n")},
        {QStringLiteral("garbage"), QStringLiteral("Fehler: diese Bytes (hex) vor der Antwort senden."),
         QStringLiteral("hex")},
        {QStringLiteral("garbage-after"), QStringLiteral("Fehler: diese Bytes (hex) gleich nach der Antwort senden."),
         QStringLiteral("hex")},
        {QStringLiteral("delay"), QStringLiteral("Fehler: Antwort erst nach ms Millisekunden beginnen."),
         QStringLiteral("ms")},
        {QStringLiteral("chunk-bytes"),
         QStringLiteral("Fehler: Antwort in Stücken zu k Bytes übergeben (wie ein USB-Adapter oder Gateway)."),
         QStringLiteral("k")},
        {QStringLiteral("chunk-ms"), QStringLiteral("Abstand der Stücke in ms. Standard 16."), QStringLiteral("ms"),
         QStringLiteral("16")},
        {QStringLiteral("endless"),
         QStringLiteral("Fehler: statt der Antwort endlos RSP_UD mit falscher Prüfsumme senden, bis ein Telegramm kommt.")},
        {QStringLiteral("station"),
         QStringLiteral("Endprüfplatz: ist der Zähler programmiert (eine neue ID geschrieben) und hat er danach "
                        "geantwortet, wird er abgenommen; nach ms Millisekunden Stille ist ein neuer Zähler mit der "
                        "ID und Adresse des ersten angeschlossen."),
         QStringLiteral("ms")},
        {QStringLiteral("strict-fcb"),
         QStringLiteral("FCB nach EN 13757-2 führen: SND_NKE löscht es; ein Telegramm ohne Wechsel des FCB ist eine "
                        "Wiederholung (alte Antwort, Schreiben nicht ausgeführt).")},
    };
    p.addOptions(options);
}

// The meters: one from --address and --id, or the list; true for a list.
bool SetUpMeters(const QCommandLineParser &p, sim::MeterSimulator &meter)
{
    const bool bus = p.isSet(QStringLiteral("meters")) || p.isSet(QStringLiteral("meter"));
    if (bus) {
        if (p.isSet(QStringLiteral("address")) || p.isSet(QStringLiteral("id")))
            Fail(QStringLiteral("--address und --id gelten nur ohne --meters und --meter"));
        meter.setMeters(MeterListOptions(p));
    } else {
        sim::MeterState &s = meter.state();
        s.primaryAddress = uint8_t(IntOption(p, QStringLiteral("address"), 0, 250));
        const QString id = p.value(QStringLiteral("id"));
        if (!QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{1,8}$")).match(id).hasMatch())
            Fail(QStringLiteral("Ungültige Identnummer: %1").arg(id));
        s.id = id.toUInt(nullptr, 16); // the BCD digits read as hexadecimal digits
    }
    QByteArray writeAccess;
    if (p.isSet(QStringLiteral("write-access"))) {
        writeAccess = HexOption(p, QStringLiteral("write-access"));
        if (writeAccess.size() != 4)
            Fail(QStringLiteral("Der Schreibzugriffswert hat genau 4 Bytes: %1").arg(p.value(QStringLiteral("write-access"))));
    }
    for (int i = 0; i < meter.meterCount(); ++i) {
        sim::MeterState &s = meter.meter(i);
        if (!writeAccess.isEmpty())
            s.writeAccess = writeAccess;
        s.strictFcb = p.isSet(QStringLiteral("strict-fcb"));
    }
    return bus;
}

void SetUpLine(const QCommandLineParser &p, sim::MeterSimulator &meter)
{
    sim::Faults &f = meter.faults();
    meter.setRfc2217(p.isSet(QStringLiteral("rfc2217")));
    if (p.isSet(QStringLiteral("line-baud")))
        f.lineBaud = IntOption(p, QStringLiteral("line-baud"), 50, 115200);
    f.faultyAnswers = IntOption(p, QStringLiteral("faulty-answers"), -1, 1000000);
    f.echo = p.isSet(QStringLiteral("echo"));
    f.silent = p.isSet(QStringLiteral("silent"));
    f.wrongChecksum = p.isSet(QStringLiteral("wrong-checksum"));
    f.differingL = p.isSet(QStringLiteral("differing-l"));
    f.missingSecondStart = p.isSet(QStringLiteral("missing-start"));
    f.wrongStop = p.isSet(QStringLiteral("wrong-stop"));
    f.wrongKind = p.isSet(QStringLiteral("wrong-kind"));
    if (p.isSet(QStringLiteral("pause-after"))) {
        f.pauseAfterByte = IntOption(p, QStringLiteral("pause-after"), 0, 1000);
        f.pauseMs = IntOption(p, QStringLiteral("pause-ms"), 0, 60000);
    }
    if (p.isSet(QStringLiteral("truncate")))
        f.truncateTo = IntOption(p, QStringLiteral("truncate"), 0, 1000);
    if (p.isSet(QStringLiteral("garbage")))
        f.garbageBefore = HexOption(p, QStringLiteral("garbage"));
    if (p.isSet(QStringLiteral("garbage-after")))
        f.garbageAfter = HexOption(p, QStringLiteral("garbage-after"));
    if (p.isSet(QStringLiteral("delay")))
        f.answerDelayMs = IntOption(p, QStringLiteral("delay"), 0, 60000);
    if (p.isSet(QStringLiteral("chunk-bytes"))) {
        f.chunkBytes = IntOption(p, QStringLiteral("chunk-bytes"), 1, 1000);
        f.chunkMs = IntOption(p, QStringLiteral("chunk-ms"), 0, 60000);
    }
    f.endlessStream = p.isSet(QStringLiteral("endless"));
}

// Every telegram, answer and connection as a line on stdout.
void PrintTraffic(sim::MeterSimulator &meter)
{
    QObject::connect(&meter, &sim::MeterSimulator::telegramReceived, [](const QByteArray &t) {
        PrintLine(QStringLiteral("RX ") + Hex(t));
    });
    QObject::connect(&meter, &sim::MeterSimulator::answerSent, [](const QByteArray &a) {
        PrintLine(QStringLiteral("TX ") + Hex(a));
    });
    QObject::connect(&meter, &sim::MeterSimulator::bytesEchoed, [](const QByteArray &b) {
        PrintLine(QStringLiteral("ECHO ") + Hex(b));
    });
    QObject::connect(&meter, &sim::MeterSimulator::masterConnected, [](const QString &peer) {
        PrintLine(QStringLiteral("Verbunden mit ") + peer);
    });
    QObject::connect(&meter, &sim::MeterSimulator::masterDisconnected, [] {
        PrintLine(QStringLiteral("Verbindung getrennt"));
    });
}

void PrintStart(sim::MeterSimulator &meter, bool bus)
{
    if (!bus) {
        const sim::MeterState &s = meter.state();
        Out() << QStringLiteral("QZR-Zählersimulator hört auf %1 (Primäradresse %2, ID %3)")
                     .arg(meter.deviceName())
                     .arg(s.primaryAddress)
                     .arg(IdDigits(s.id))
              << Qt::endl;
    } else {
        Out() << QStringLiteral("M-Bus-Simulator hört auf %1 mit %2 Zähler(n):")
                     .arg(meter.deviceName())
                     .arg(meter.meterCount())
              << Qt::endl;
        for (int i = 0; i < meter.meterCount(); ++i)
            Out() << MeterLine(i, meter.meter(i)) << Qt::endl;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qzrmbus-sim"));

    QCommandLineParser p;
    AddOptions(p);
    p.process(app);
    if (!p.positionalArguments().isEmpty())
        Fail(QStringLiteral("Unerwartetes Argument: %1").arg(p.positionalArguments().first()));

    sim::MeterSimulator meter;
    const bool bus = SetUpMeters(p, meter);
    SetUpLine(p, meter);

    const QString listenText = p.value(QStringLiteral("listen"));
    const QHostAddress listenAddress(listenText);
    if (listenAddress.isNull())
        Fail(QStringLiteral("Ungültige Adresse: %1").arg(listenText));
    const quint16 port = quint16(IntOption(p, QStringLiteral("port"), 0, 65535));
    if (!meter.listen(listenAddress, port)) {
        QTextStream(stderr) << QStringLiteral("Kann nicht auf %1:%2 hören").arg(listenText).arg(port) << Qt::endl;
        return 1;
    }
    PrintTraffic(meter);
    PrintStart(meter, bus);
    std::unique_ptr<sim::StationMode> station;
    if (p.isSet(QStringLiteral("station"))) {
        const int gapMs = IntOption(p, QStringLiteral("station"), 0, 600000);
        station = std::make_unique<sim::StationMode>(meter, meter.state(), gapMs);
        QObject::connect(station.get(), &sim::StationMode::meterRemoved, [](quint32 id) {
            PrintLine(QStringLiteral("Zähler %1 abgenommen").arg(IdDigits(id)));
        });
        QObject::connect(station.get(), &sim::StationMode::meterConnected, [](quint32 id) {
            PrintLine(QStringLiteral("Neuer Zähler %1 angeschlossen").arg(IdDigits(id)));
        });
    }
    return app.exec();
}
