// "Datei › Protokoll…": the record's view against an SQLite store in the
// test's folder, driven from the keyboard; and a read of the window that
// the view then shows.
#include "export.h"
#include "output_json.h"
#include "output_csv.h"
#include "record_table.h"
#include "record_view.h"
#include "store.h"
#include "window_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

namespace {

record::Entry Entry(const QString &operation, const QString &id, const QString &address, const QString &start,
                    record::Outcome outcome)
{
    record::Entry e;
    e.start = QDateTime::fromString(start, Qt::ISODateWithMs);
    e.end = e.start.addMSecs(420);
    e.context = record::Context{"pruefplatz-3", "techniker", "1.1", "abc1234", "normal"};
    e.port = "COM2";
    e.device = "tcp://127.0.0.1:5025";
    e.baud = 2400;
    e.address = address;
    e.meterId = id;
    e.manufacturer = "QZR";
    e.meterVersion = "01";
    e.medium = "Elektrizität";
    e.operation = operation;
    e.outcome = outcome;
    e.values = {record::Value{"Primäradresse", "5", "7", "7"}};
    e.telegrams = {record::Telegram{QByteArray::fromHex("105b055f16"), QByteArray::fromHex("e5"), QString()}};
    return e;
}

} // namespace

class TestAppRecord : public WindowFixture {
    Q_OBJECT

    // A fresh store of four entries, and its view.
    TRecordView *View()
    {
        const QString location = m_dir.filePath("ansicht.sqlite");
        QFile::remove(location);
        QString error;
        const auto store = record::Store::Open(location, &error);
        if (!store)
            qFatal("%s", qPrintable(error));
        const record::Entry entries[] = {
            Entry("lesen", "12345678", "5", "2026-12-16T01:00:00.000Z", record::Outcome::Ok),
            Entry("schreiben", "12345678", "5", "2026-12-16T01:30:00.000Z", record::Outcome::Failed),
            Entry("reset", "87654321", "6", "2026-12-16T02:00:00.000Z", record::Outcome::Ok),
            Entry("lesen", "12345678", "9", "2026-12-16T02:30:00.000Z", record::Outcome::Ok),
        };
        for (const record::Entry &e : entries)
            store->Add(e);
        m_view = std::make_unique<TRecordView>(nullptr, location, IniPath());
        m_view->show();
        return m_view.get();
    }
    template <typename T>
    T *In(const char *name) const
    {
        return m_view->findChild<T *>(QLatin1String(name));
    }
    QStringList Column(int column) const
    {
        auto *table = In<QTableWidget>("Records");
        QStringList cells;
        for (int row = 0; row < table->rowCount(); ++row)
            cells << table->item(row, column)->text();
        return cells;
    }

private slots:
    void initTestCase() { SetUpFixture(); }
    void cleanupTestCase()
    {
        m_view.reset();
        TearDownFixture();
    }
    void init() { ResetFixture(); }

    // What the window reads is in the view that its menu opens.
    void readOfTheWindowInItsView()
    {
        Form();
        Click("Verbindung_Button");
        m_form->findChild<QAction *>("RecordAction")->trigger();
        auto *view = m_form->findChild<TRecordView *>();
        QVERIFY(view);
        QVERIFY(!view->Shown().isEmpty());
        const record::Entry &read = view->Shown().last();
        QCOMPARE(read.operation, QStringLiteral("lesen"));
        QCOMPARE(read.meterId, QStringLiteral("12345678"));
        QVERIFY(view->findChild<QPlainTextEdit *>("Details")->toPlainText().contains("RX: 68 "));
        view->close();
    }

    // The filters of `qzrmbus-cli protokoll`, typed in; Enter or "Suchen"
    // queries.
    void filters_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("outcome");  // index in the list: 0 alle, 1 ok, 2 fehler
        QTest::addColumn<QString>("from"); // UTC; empty: off
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("operations");
        QTest::newRow("alle") << "" << "" << "" << 0 << "" << ""
                              << QStringList{"lesen", "schreiben", "reset", "lesen"};
        QTest::newRow("ID") << "87654321" << "" << "" << 0 << "" << "" << QStringList{"reset"};
        QTest::newRow("Adresse") << "" << "9" << "" << 0 << "" << "" << QStringList{"lesen"};
        QTest::newRow("Vorgang") << "" << "" << "lesen" << 0 << "" << "" << QStringList{"lesen", "lesen"};
        QTest::newRow("Ergebnis") << "" << "" << "" << 2 << "" << "" << QStringList{"schreiben"};
        QTest::newRow("von") << "" << "" << "" << 0 << "2026-12-16T02:00:00Z" << "" << QStringList{"reset", "lesen"};
        QTest::newRow("bis") << "" << "" << "" << 0 << "" << "2026-12-16T01:30:00Z"
                             << QStringList{"lesen", "schreiben"};
        QTest::newRow("Zeitraum und ID") << "12345678" << "" << "" << 0 << "2026-12-16T01:15:00Z"
                                         << "2026-12-16T02:45:00Z" << QStringList{"schreiben", "lesen"};
    }
    void filters()
    {
        QFETCH(QString, id);
        QFETCH(QString, address);
        QFETCH(QString, operation);
        QFETCH(int, outcome);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, operations);
        View();
        QTest::keyClicks(In<QLineEdit>("AddressFilter"), address);
        QTest::keyClicks(In<QComboBox>("OperationFilter")->lineEdit(), operation);
        In<QComboBox>("OutcomeFilter")->setCurrentIndex(outcome);
        for (const auto &[text, on, edit] : {std::tuple{from, "FromOn", "From"}, std::tuple{to, "ToOn", "To"}})
            if (!text.isEmpty()) {
                QTest::keyClick(In<QCheckBox>(on), Qt::Key_Space);
                In<QDateTimeEdit>(edit)->setDateTime(QDateTime::fromString(text, Qt::ISODate).toLocalTime());
            }
        QTest::keyClicks(In<QLineEdit>("IdFilter"), id);
        QTest::keyClick(In<QLineEdit>("IdFilter"), Qt::Key_Return);
        QCOMPARE(Column(2), operations);
        QCOMPARE(In<QLabel>("Status")->text(), QStringLiteral("%1 Einträge").arg(operations.size()));
    }

    // The newest entry is selected at once; another row shows its own
    // details, values and telegrams.
    void detailsOfTheSelectedEntry()
    {
        View();
        m_view->Refresh();
        auto *details = In<QPlainTextEdit>("Details");
        QVERIFY(details->toPlainText().contains("Adresse 9"));
        auto *table = In<QTableWidget>("Records");
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Up);
        QTest::keyClick(table, Qt::Key_Up);
        const QString text = details->toPlainText();
        QVERIFY2(text.contains("Vorgang: schreiben"), qPrintable(text));
        QVERIFY2(text.contains("Ergebnis: fehler"), qPrintable(text));
        QVERIFY2(text.contains(output::ValueLine(record::Value{"Primäradresse", "5", "7", "7"})), qPrintable(text));
        QVERIFY2(text.contains("10 5B 05 5F 16"), qPrintable(text));
    }

    // A meter's text with a line break, an escape sequence and NUL is
    // shown escaped in the table and the details: it cannot break a cell
    // or fake a line.
    void controlCharactersEscaped()
    {
        const QString location = m_dir.filePath("steuerzeichen.sqlite");
        QFile::remove(location);
        {
            QString error;
            const auto store = record::Store::Open(location, &error);
            QVERIFY2(store, qPrintable(error));
            record::Entry e = Entry("lesen", "1234\x1B[2J", "5", "2026-12-16T01:00:00.000Z", record::Outcome::Ok);
            e.message = QStringLiteral("A\r\nB") + QChar(0);
            e.values = {record::Value{"Text", QStringLiteral("X\nY\x1B"), {}, {}}};
            QVERIFY(store->Add(e));
        }
        m_view = std::make_unique<TRecordView>(nullptr, location, IniPath());
        m_view->show();
        m_view->Refresh();
        QCOMPARE(Column(4), QStringList{"1234\\x1B[2J"});
        QCOMPARE(Column(6), QStringList{"A\\x0D\\x0AB\\x00"});
        const QString details = In<QPlainTextEdit>("Details")->toPlainText();
        QVERIFY2(details.contains("Text: X\\x0AY\\x1B\n"), qPrintable(details));
        QVERIFY2(!details.contains(QChar(0x1B)), qPrintable(details));
    }

    // "Exportieren…" writes what is shown, as the command line's
    // `protokoll --csv` and `--json` do.
    void exportAsTheCommandLine_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("CSV") << "protokoll.csv";
        QTest::newRow("JSON") << "protokoll.json";
    }
    void exportAsTheCommandLine()
    {
        QFETCH(QString, file);
        View();
        QTest::keyClicks(In<QLineEdit>("IdFilter"), "12345678");
        QTest::keyClick(In<QLineEdit>("IdFilter"), Qt::Key_Return);
        const QString path = m_dir.filePath(file);
        SaveFileHook = [&path](const QString &, const QString &) { return path; };
        In<QPushButton>("Export")->click();
        SaveFileHook = nullptr;
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(m_view->Shown().size(), 3);
        QCOMPARE(written.readAll(), file.endsWith(".csv") ? output::RecordCsv(m_view->Shown())
                                                          : output::RecordJson(m_view->Shown()).toUtf8() + '\n');
    }

    // A record that cannot be opened: the view says why, and creates
    // nothing (it only lists).
    void unusableRecordSaysWhy()
    {
        QFile blocker(m_dir.filePath("datei"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        m_view = std::make_unique<TRecordView>(nullptr, m_dir.filePath("datei/protokoll.sqlite"), IniPath());
        m_view->Refresh();
        QVERIFY2(In<QLabel>("Status")->text().contains("lässt sich nicht öffnen"),
                 qPrintable(In<QLabel>("Status")->text()));
        QCOMPARE(In<QTableWidget>("Records")->rowCount(), 0);

        const QString missing = m_dir.filePath("fehlt/protokoll.sqlite");
        m_view = std::make_unique<TRecordView>(nullptr, missing, IniPath());
        m_view->Refresh();
        QVERIFY(!QFileInfo::exists(QFileInfo(missing).path()));
        QCOMPARE(In<QTableWidget>("Records")->rowCount(), 0);
    }

private:
    std::unique_ptr<TRecordView> m_view;
};

QTEST_MAIN(TestAppRecord)
#include "tst_app_record.moc"
