// -v as it happens, in-process against the meter simulator on the in-process
// line under the virtual clock: each telegram is logged when it goes out and
// each answer when it is complete, a silent try at its time-out, each
// stamped with its own time to the millisecond; the order and the times are
// held against what the simulator saw and sent, and when.
#include "cli.h"
#include "meter_simulator.h"
#include "../loopback_port.h"
#include "in_process_cli.h"
#include "../virtual_clock_main.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QDateTime kStart(QDate(2011, 7, 3), QTime(9, 5, 59, 250));

// One step of a log: when (ms of virtual time), "TX"/"RX", the bytes in hex
// and the try's line, if any.
struct Step {
    qint64 ms;
    QString kind;
    QString bytes;
    QString reason;
};

// The stamped steps of a -v log, in its order.
QList<Step> StepsOf(const QString &err)
{
    static const QRegularExpression stamp(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) ([TR]X)-Puffer:$"));
    const QStringList lines = err.split(u'\n');
    QList<Step> steps;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QRegularExpressionMatch m = stamp.match(lines[i]);
        if (!m.hasMatch())
            continue;
        const QTime time = QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss.zzz"));
        Step step{kStart.time().msecsTo(time), m.captured(2), lines[i + 1].trimmed(), QString()};
        if (i + 2 < lines.size() && lines[i + 2].startsWith(QStringLiteral("Versuch ")))
            step.reason = lines[i + 2];
        steps.append(step);
    }
    return steps;
}

QString Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

class TestCliVerbose : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void answered();
    void silent();

private:
    Result Cli(const QStringList &args);

    std::unique_ptr<sim::MeterSimulator> m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;
    QList<Step> m_simLog; // what the simulator took and sent, with its time
    qint64 m_startMs = 0;
    cli::Environment m_env;
};

void TestCliVerbose::init()
{
    m_sim = std::make_unique<sim::MeterSimulator>();
    m_sim->listenInProcess();
    m_simLog.clear();
    m_startMs = VirtualNowMs();
    connect(m_sim.get(), &sim::MeterSimulator::telegramReceived, this, [this](const QByteArray &telegram) {
        m_simLog.append({VirtualNowMs() - m_startMs, QStringLiteral("TX"), Hex(telegram), QString()});
    });
    connect(m_sim.get(), &sim::MeterSimulator::answerSent, this, [this](const QByteArray &answer) {
        m_simLog.append({VirtualNowMs() - m_startMs, QStringLiteral("RX"), Hex(answer), QString()});
    });
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_env = cli::Environment();
    m_env.recordLocation = m_dir->filePath(QStringLiteral("protokoll.sqlite"));
    m_env.iniFileName = m_dir->filePath(QStringLiteral("qzrmbus.ini")); // absent
    // The PC's clock runs with the virtual one.
    m_env.clock = [this] { return kStart.addMSecs(VirtualNowMs() - m_startMs); };
}

void TestCliVerbose::cleanup()
{
    m_sim.reset();
    m_dir.reset();
}

Result TestCliVerbose::Cli(const QStringList &args)
{
    return RunInProcess(args + QStringList{"-v", "--port", "SIM"}, *m_sim, m_env);
}

// A read answered at once: the link reset and its 0xE5, the REQ_UD2 and the
// RSP_UD, each logged in the simulator's order; a telegram's stamp is when
// it went out (the simulator has it a line time later), an answer's when
// the simulator's last byte of it arrived.
void TestCliVerbose::answered()
{
    // Bytes at the pace of a 2400-baud line: the answer is complete some
    // 400 ms after its telegram went out.
    m_sim->faults().lineBaud = 2400;
    const Result r = Cli({"read", "-a", "1"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QList<Step> steps = StepsOf(r.err);
    QCOMPARE(steps.size(), 4);
    QCOMPARE(m_simLog.size(), 4);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step &logged = steps[i];
        const Step &line = m_simLog[i];
        QCOMPARE(logged.kind, line.kind);
        QCOMPARE(logged.bytes, line.bytes);
        QVERIFY2(logged.reason.isEmpty(), qPrintable(r.err));
        if (logged.kind == u"TX")
            QVERIFY2(logged.ms <= line.ms && (i == 0 || logged.ms >= m_simLog[i - 1].ms), qPrintable(r.err));
        else
            QCOMPARE(logged.ms, line.ms);
    }
}

// A meter that never answers: each silent try says so at its time-out, the
// given one after its telegram went out, not when the exchange ends.
void TestCliVerbose::silent()
{
    m_sim->faults().silent = true;
    const Result r = Cli({"read", "-a", "1", "--timeout", "100", "--retries", "1"});
    QCOMPARE(r.code, 4);
    const QList<Step> steps = StepsOf(r.err);
    // The link reset, then two tries, each a telegram and its silence.
    QCOMPARE(steps.size(), 6);
    QStringList kinds;
    for (const Step &s : steps)
        kinds << s.kind + u' ' + s.reason;
    QCOMPARE(kinds, (QStringList{"TX ", "RX ", "TX ", "RX Versuch 1: keine Antwort", "TX ",
                                 "RX Versuch 2: keine Antwort"}));
    for (qsizetype i = 1; i < steps.size(); i += 2) {
        QCOMPARE(steps[i].bytes, QString());
        QCOMPARE(steps[i].ms - steps[i - 1].ms, 100);
    }
    // Each telegram went out as the simulator had it.
    QCOMPARE(m_simLog.size(), 3);
    for (qsizetype i = 0; i < m_simLog.size(); ++i) {
        QCOMPARE(steps[2 * i].bytes, m_simLog[i].bytes);
        QVERIFY(steps[2 * i].ms <= m_simLog[i].ms);
    }
}

QZR_VIRTUAL_CLOCK_GUILESS_MAIN(TestCliVerbose)
#include "tst_cli_verbose.moc"
