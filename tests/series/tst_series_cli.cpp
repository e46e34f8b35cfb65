// qzrmbus-cli serie in the test's own process against the simulator's
// station mode on the in-process line under the virtual clock: its lines,
// labels and exit codes, the refusals before anything is sent, a series run
// out of IDs, --status and protokoll --serie.

#include "cli.h"
#include "meter_simulator.h"
#include "operatingmode.h"
#include "station_mode.h"
#include "../cli/in_process_cli.h"
#include "../virtual_clock_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kFactoryCode = QStringLiteral("SERIENCODE");

sim::MeterState FreshMeter()
{
    sim::MeterState m;
    m.id = 0x99999999;
    return m;
}

} // namespace

class TestSeriesCli : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_sim = std::make_unique<sim::MeterSimulator>();
        m_sim->listenInProcess();
        m_sim->setMeters({FreshMeter()});
        m_station = std::make_unique<sim::StationMode>(*m_sim, FreshMeter(), 1000);
        m_env = cli::Environment();
        m_env.recordLocation = m_dir->filePath(QStringLiteral("protokoll.sqlite"));
        m_env.iniFileName = m_dir->filePath(QStringLiteral("qzrmbus.ini"));
        m_env.factoryCodeHash = SaltedCodeHash(QStringLiteral("5a17"), kFactoryCode);
        m_env.clock = [] { return QDateTime(QDate(2026, 12, 18), QTime(9, 30)); };
        qputenv("QZRMBUS_LABEL_PROGRAM", QZR_LABEL_EXE);
    }
    void cleanup()
    {
        m_station.reset();
        m_sim.reset();
        m_dir.reset();
    }

    // Two meters as text lines with their labels; the series' state and
    // its entries afterwards.
    void twoMetersWithLabels()
    {
        const QString profile = Profile("[Serie]\nName=Los 3\nIDs=30000001-30000010\n[Werte]\nnext-due=01.01.28_00:00\n");
        const QString labels = m_dir->filePath(QStringLiteral("etiketten"));
        const Result r = RunInProcess({"serie", "--profile", profile, "--count", "2", "--label-dir", labels, "--port", "SIM"},
                                      *m_sim, m_env);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringLiteral("30000001 programmiert, Etikett %1/30000001.pdf\n"
                                       "30000002 programmiert, Etikett %1/30000002.pdf\n")
                            .arg(labels));
        QVERIFY(QFile::exists(labels + QStringLiteral("/30000002.pdf")));
        QVERIFY2(r.err.contains(QStringLiteral("Fertig: 30000002 – Zähler abnehmen")), qPrintable(r.err));

        const Result status = RunInProcess({"serie", "--profile", profile, "--status", "--json"}, *m_sim, m_env);
        QCOMPARE(status.code, 0);
        const QJsonObject state = QJsonDocument::fromJson(status.out.toUtf8()).object();
        QCOMPARE(state.value("programmed").toInt(), 2);
        QCOMPARE(state.value("left").toInt(), 8);
        QCOMPARE(state.value("first").toString(), QStringLiteral("30000001"));

        const Result listed = RunInProcess({"protokoll", "--serie", "Los 3", "--json"}, *m_sim, m_env);
        QCOMPARE(listed.code, 0);
        QCOMPARE(QJsonDocument::fromJson(listed.out.toUtf8()).array().size(), 2);
        const Result other = RunInProcess({"protokoll", "--serie", "Los 4", "--json"}, *m_sim, m_env);
        QCOMPARE(QJsonDocument::fromJson(other.out.toUtf8()).array().size(), 0);
    }

    // Refused before the port opens: nothing reaches the line.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QByteArray factory = "[Serie]\nName=W\nIDs=10000000-10000009\n[Werte]\nmanufacturer=QZR\n";
        QTest::newRow("no profile") << QStringList{"serie", "--port", "SIM"} << QByteArray() << 2 << "--profile";
        QTest::newRow("profile refused") << QStringList{"serie", "--port", "SIM", "--profile", "PROFILE"}
                                         << QByteArray("[Serie]\nName=W\n[Werte]\nclock=now\n") << 6
                                         << "[Serie] IDs= fehlt";
        QTest::newRow("factory values without the code")
            << QStringList{"serie", "--port", "SIM", "--profile", "PROFILE"} << factory << 6 << "nur im Werksmodus";
        QTest::newRow("count 0") << QStringList{"serie", "--port", "SIM", "--profile", "PROFILE", "--count", "0"}
                                 << factory << 2 << "--count";
    }
    void refusals()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, profile);
        QFETCH(int, code);
        QFETCH(QString, message);
        if (!profile.isEmpty())
            args.replaceInStrings(QStringLiteral("PROFILE"), Profile(profile));
        const Result r = RunInProcess(args, *m_sim, m_env);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(m_sim->received().isEmpty());
    }

    // With the factory code the factory values go out; a series whose IDs
    // are used up ends the run with exit code 6 and the reason.
    void exhaustedSeries()
    {
        const QString profile =
            Profile("[Serie]\nName=K\nIDs=40000001-40000001\n[Werte]\nmanufacturer=QZR\nfabrication-date=now\n");
        m_env.factoryCode = kFactoryCode;
        const Result r = RunInProcess({"serie", "--profile", profile, "--count", "2", "--json", "--port", "SIM"}, *m_sim, m_env);
        QCOMPARE(r.code, 6);
        QVERIFY2(r.err.contains(QStringLiteral("Serie K: keine freie ID mehr")), qPrintable(r.err));
        const QJsonObject meter = QJsonDocument::fromJson(r.out.section(u'\n', 0, 0).toUtf8()).object();
        QCOMPARE(meter.value("id").toString(), QStringLiteral("40000001"));
        QCOMPARE(meter.value("idState").toString(), QStringLiteral("ok"));
        QCOMPARE(r.out.count(u'\n'), 1);
    }

private:
    QString Profile(const QByteArray &text)
    {
        QFile file(m_dir->filePath(QStringLiteral("profil.ini")));
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(text);
        return file.fileName();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<sim::MeterSimulator> m_sim;
    std::unique_ptr<sim::StationMode> m_station;
    cli::Environment m_env;
};

QZR_VIRTUAL_CLOCK_GUILESS_MAIN(TestSeriesCli)
#include "tst_series_cli.moc"
