// The window killed (SIGKILL) in the middle of a change: the record's entry
// of an address change, as a crash of the window leaves it. The window runs
// in a process of its own, this program started again with QZR_KILL_AT; the
// meter simulator in that process kills it as the chosen telegram reaches
// the meter, on the in-process line under the virtual clock, so the moment
// is exact.

#include "application.h"
#include "store.h"
#include "virtual_clock_gui.h"
#include "window_fixture.h"
#include "../virtual_clock_main.h"

#include <QProcess>

#include <csignal>

namespace {

// 68 L L 68 C A CI: the SND_UD of a write, CI 0x51.
bool IsWrite(const QByteArray &telegram)
{
    return telegram.size() > 6 && uint8_t(telegram[0]) == 0x68 && uint8_t(telegram[6]) == 0x51;
}

bool IsRead(const QByteArray &telegram)
{
    return telegram.size() == 5 && (uint8_t(telegram[1]) & 0x4F) == 0x4B;
}

const char kKillAt[] = "QZR_KILL_AT";
const char kKillRecord[] = "QZR_KILL_RECORD";

} // namespace

class TestKilled : public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { SetUpFixture(); }
    void cleanupTestCase() { TearDownFixture(); }
    void init() { ResetFixture(); }

    // The meter at address 1 is read into the form and given address 8;
    // the window dies as the SND_UD reaches the meter, or as the read-back
    // does after the SND_UD was acknowledged. The entry stays `unbekannt`
    // and says what was meant and what went out: the meter as read, the
    // address with its old and its intended value, the read ahead of the
    // write with its answer, and the telegram on the line waiting for its
    // answer; killed at the read-back, the SND_UD with its 0xE5.
    void killedAddressChange_data()
    {
        QTest::addColumn<QString>("at");
        QTest::newRow("SND_UD") << "write";
        QTest::newRow("Rücklesen") << "readBack";
    }
    void killedAddressChange()
    {
        QFETCH(QString, at);
        const QString location = m_dir.filePath(QStringLiteral("killed-%1.sqlite").arg(at));
        QProcess window;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kKillAt), at);
        env.insert(QString::fromLatin1(kKillRecord), location);
        // What the killed window leaves behind (its folder) stays in ours.
        env.insert(QStringLiteral("TMPDIR"), m_dir.path());
        window.setProcessEnvironment(env);
        window.setProcessChannelMode(QProcess::MergedChannels);
        window.start(QCoreApplication::applicationFilePath(), {QStringLiteral("changeAndDie")});
        QVERIFY(window.waitForFinished(60000));
        QVERIFY2(window.exitStatus() == QProcess::CrashExit, window.readAll().constData());

        QString error;
        const auto store = record::Store::Open(location, &error, record::Store::Access::ReadOnly);
        QVERIFY2(store, qPrintable(error));
        record::Filter filter;
        filter.operation = QStringLiteral("schreiben");
        const QList<record::Entry> entries = *store->Find(filter);
        QCOMPARE(entries.size(), 1);
        const record::Entry &e = entries.first();
        QCOMPARE(e.outcome, record::Outcome::Unknown);
        QVERIFY(!e.end.isValid());
        QCOMPARE(e.meterId, QStringLiteral("12345678"));
        QCOMPARE(e.manufacturer, QStringLiteral("QZR"));
        QVERIFY(!e.medium.isEmpty());
        QCOMPARE(e.values.value(0), (record::Value{"Primäradresse", "1", "8", ""}));
        QVERIFY(!e.telegrams.isEmpty());
        const record::Telegram &last = e.telegrams.last();
        QVERIFY(at == u"write" ? IsWrite(last.tx) : IsRead(last.tx));
        QVERIFY(last.rx.isEmpty());
        QCOMPARE(last.note, QStringLiteral("gesendet, Antwort ausstehend"));
        const auto write = std::find_if(e.telegrams.begin(), e.telegrams.end(),
                                        [](const record::Telegram &t) { return IsWrite(t.tx); });
        QVERIFY(write != e.telegrams.end());
        QVERIFY(std::any_of(e.telegrams.begin(), write,
                            [](const record::Telegram &t) { return IsRead(t.tx) && t.rx.size() > 20; }));
        QCOMPARE(write->rx, at == u"write" ? QByteArray() : QByteArray(1, char(0xE5)));
    }

    // The window's side of killedAddressChange, run in its own process.
    void changeAndDie()
    {
        const QString at = qEnvironmentVariable(kKillAt);
        if (at.isEmpty())
            QSKIP("the window's process of killedAddressChange");
        Form("[Protokoll]\r\nDatenbank=" + qgetenv(kKillRecord) + "\r\n");
        Click("Verbindung_Button");
        QVERIFY(m_messages.isEmpty());
        Edit("PAdr_MaskEdit")->SetText("8");
        bool written = false;
        connect(&Meter(), &sim::MeterSimulator::telegramReceived, this, [&](const QByteArray &telegram) {
            if ((at == u"write" && IsWrite(telegram)) || (at == u"readBack" && written && IsRead(telegram)))
                std::raise(SIGKILL);
            written = written || IsWrite(telegram);
        }, Qt::DirectConnection);
        Click("Write_Button");
        QFAIL("the window was not killed");
    }
};

int main(int argc, char *argv[])
{
    // Every pause and time-out on the virtual clock.
    QCoreApplication::setEventDispatcher(new VirtualClockGuiDispatcher);
    TQzrApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    TestKilled test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_killed.moc"
