// The window's station view of a factory series ("Datei › Serie…") against
// the simulator's station mode, on the in-process line under the virtual
// clock: a profile refused before the view opens, a run of meters driven
// from the keyboard alone (their IDs, labels, counts, log and record), and
// a run stopped with Esc.

#include "application.h"
#include "meter_answer.h"
#include "series_label.h"
#include "series_view.h"
#include "station_mode.h"
#include "store.h"
#include "write_values.h"
#include "virtual_clock_gui.h"
#include "window_fixture.h"
#include "../virtual_clock_main.h"

#include <QAction>
#include <QCheckBox>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

class TestSeries : public WindowFixture {
    Q_OBJECT

    // A profile in the test's folder; its path.
    QString Profile(const QByteArray &values, int lot = 27)
    {
        const QString path = m_dir.filePath(QStringLiteral("los%1.ini").arg(lot));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        const QByteArray n = QByteArray::number(lot);
        file.write("[Serie]\r\nName=Los " + n + "\r\nIDs=" + n + "000001-" + n + "000500\r\nAdresse=1\r\n[Werte]\r\n"
                   + values);
        return path;
    }
    // "Datei › Serie…" with `profile` chosen.
    TSeriesView *OpenSeries(const QString &profile)
    {
        OpenProfileHook = [profile](const QString &) { return profile; };
        m_form->findChild<QAction *>("SeriesAction")->trigger();
        OpenProfileHook = nullptr;
        return m_form->findChild<TSeriesView *>();
    }
    QString Text(QWidget *view, const char *label) const { return view->findChild<QLabel *>(label)->text(); }
    static QStringList Column(const QTableWidget *table, int column)
    {
        QStringList cells;
        for (int row = 0; row < table->rowCount(); ++row)
            cells << table->item(row, column)->text();
        return cells;
    }

private slots:
    void initTestCase() { SetUpFixture(); }
    void cleanupTestCase() { TearDownFixture(); }
    void init() { ResetFixture(); }

    // A profile the window cannot run is said in a box, and no view opens:
    // a value the meter's rules refuse, and a factory value outside the
    // factory mode.
    void refusedProfile_data()
    {
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<QString>("message");
        QTest::newRow("Stichtag ungültig") << QByteArray("next-due=31.02.28_00:00\r\n") << "Nächster Stichtag";
        QTest::newRow("Werkswert") << QByteArray("manufacturer=QZR\r\n") << "nur im Werksmodus";
    }
    void refusedProfile()
    {
        QFETCH(QByteArray, values);
        QFETCH(QString, message);
        Form();
        QVERIFY(!OpenSeries(Profile(values)));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].text.contains(message), qPrintable(m_messages[0].text));
    }

    // Two meters, one after the other, from the keyboard: the count typed,
    // Enter starts. Each gets the next ID, its label is written beside the
    // profile, the counts and the next ID follow, the log has each step,
    // and the record ties each meter's entry to the series. A second run
    // without a count is stopped with Esc while it waits for the next
    // meter; Esc again closes the view.
    void stationFromTheKeyboard()
    {
        Form();
        sim::StationMode station(Meter(), sim::MeterState{}, 500);
        TSeriesView *view = OpenSeries(Profile("next-due=01.01.28_00:00\r\n"));
        QVERIFY(view);
        QCOMPARE(Text(view, "Status"), QStringLiteral("Zähler anschließen"));
        QCOMPARE(Text(view, "NextId"), QStringLiteral("Nächste ID: 27000001"));
        const QStringList values = Column(view->findChild<QTableWidget *>("Values"), 1);
        QCOMPARE(values, (QStringList{"27000001 – 27000500", "1", "01.01.28_00:00"}));
        QVERIFY(!view->findChild<QCheckBox *>("Print")->isEnabled());

        // The focus starts on "Start"; the count is one Shift+Tab back.
        auto *count = view->findChild<QSpinBox *>("Count");
        QCOMPARE(view->focusWidget(), view->findChild<QPushButton *>("Start"));
        QTest::keyClick(view->focusWidget(), Qt::Key_Backtab);
        QCOMPARE(view->focusWidget(), count);
        count->selectAll();
        QTest::keyClicks(count, "2");
        QTest::keyClick(count, Qt::Key_Return);
        QVERIFY(!view->Running());
        auto *meters = view->findChild<QTableWidget *>("Meters");
        QCOMPARE(Column(meters, 0), (QStringList{"27000001", "27000002"}));
        QCOMPARE(Column(meters, 1), (QStringList{"programmiert", "programmiert"}));
        QCOMPARE(Column(meters, 2), (QStringList{"27000001.pdf", "27000002.pdf"}));
        QVERIFY(QFile::exists(QDir(view->LabelFolder()).filePath("27000002.pdf")));
        QCOMPARE(Text(view, "NextId"), QStringLiteral("Nächste ID: 27000003"));
        QCOMPARE(Text(view, "Counts"), QStringLiteral("Programmiert: 2 · Fehler: 0 · Übrig: 498"));
        QCOMPARE(LogLines().filter("Serie Los 27: Fertig: 27000002 – Zähler abnehmen").size(), 1);
        QCOMPARE(Meter().meter(0).id, 0x27000002u);
        QVERIFY(m_messages.isEmpty());
        {
            QString error;
            const auto store = record::Store::Open(record::Store::DefaultLocation(), &error,
                                                   record::Store::Access::ReadOnly);
            QVERIFY2(store, qPrintable(error));
            record::Filter filter;
            filter.series = QStringLiteral("Los 27");
            const QList<record::Entry> entries = *store->Find(filter);
            QStringList ids;
            const QString id = meter::Describe(meter::WriteValue::Id).label;
            for (const record::Entry &e : entries)
                for (const record::Value &v : e.values)
                    if (e.outcome == record::Outcome::Ok && v.name == id)
                        ids << v.readBack;
            QCOMPARE(ids, (QStringList{"27000001", "27000002"}));
        }

        // Unlimited, stopped by Esc once the third meter is on the line.
        connect(&station, &sim::StationMode::meterConnected, view,
                [view] { QTest::keyClick(view, Qt::Key_Escape); });
        count->setFocus();
        count->selectAll();
        QTest::keyClicks(count, "0");
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(!view->Running());
        QCOMPARE(Text(view, "Status"), QStringLiteral("Abgebrochen"));
        QVERIFY(meters->rowCount() <= 3);
        QPointer<TSeriesView> open(view);
        QTest::keyClick(view, Qt::Key_Escape);
        QTRY_VERIFY(!open);
        QVERIFY(!m_form->CommandRunning());
    }

    // The station view and a series label for the README, where
    // QZR_SCREENSHOT_DIR names a folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("QZR_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("QZR_SCREENSHOT_DIR not set");
        Form();
        sim::StationMode station(Meter(), sim::MeterState{}, 500);
        TSeriesView *view = OpenSeries(Profile("clock=now\r\nnext-due=01.01.28_00:00\r\n", 28));
        QVERIFY(view);
        view->findChild<QSpinBox *>("Count")->setValue(3);
        view->Start();
        QApplication::processEvents();
        QVERIFY(view->grab().save(QDir(folder).filePath("series.png")));
        // The last meter's label, as its answer gives it.
        const QByteArray answer = sim::BuildResponse(Meter().meter(0));
        const MeterLabel label = SeriesMeterLabel("Los 28", meter::AnswerHeader(answer), answer, {62, 29});
        QVERIFY(LabelImage(label, 300).save(QDir(folder).filePath("series-label.png")));
        view->close();
    }
};

int main(int argc, char *argv[])
{
    // Every pause, time-out and the station's gaps on the virtual clock.
    QCoreApplication::setEventDispatcher(new VirtualClockGuiDispatcher);
    TQzrApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    TestSeries test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_series.moc"
