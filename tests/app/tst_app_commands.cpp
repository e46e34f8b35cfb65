// The window's meter commands against the meter simulator, on the in-process
// line under the virtual clock (every pause and time-out passes at once, at
// its exact moment): the address check and the reporting of each exchange
// outcome, the read, the write, the single-telegram commands, and the rules
// that keep a second exchange from starting while one runs and a close from
// pulling the link from under it.

#include "application.h"
#include "exchange_texts.h"
#include "inifile.h"
#include "mbus_frame.h"
#include "store.h"
#include "texts.h"
#include "virtual_clock_gui.h"
#include "window_fixture.h"
#include "../address_cases.h"
#include "../command_pause_cases.h"
#include "../simulator_records.h"
#include "../virtual_clock_main.h"
#include "../write_access_cases.h"
#include "write_command.h"
#include "write_telegram.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <utility>

Q_DECLARE_METATYPE(sim::MeterState)

namespace {

// "68 03 03 68 ..." as the bytes of the telegram.
QList<QByteArray> Telegrams(const QStringList &spaced)
{
    QList<QByteArray> list;
    for (const QString &t : spaced)
        list << QByteArray::fromHex(t.toLatin1().replace(' ', ""));
    return list;
}

// A log line: every byte as two upper-case hex digits and a blank.
QString SpacedHex(const QByteArray &bytes)
{
    QString line;
    for (const char b : bytes)
        line += QStringLiteral("%1 ").arg(uint8_t(b), 2, 16, QChar(u'0')).toUpper();
    return line;
}

const QString kPAdrMessage = texts::kPAdrMessage;

// The log of the link reset ahead of the first exchange with an address:
// SND_NKE and its 0xE5 (none from the broadcast address).
QStringList LinkResetLog(uint8_t address)
{
    const QByteArray nke = mbus::BuildSndNke(address);
    return {"TX-Puffer:", SpacedHex(nke), "RX-Puffer:", address == mbus::kAddressBroadcast ? "" : "E5 "};
}

// The log of `tries` tries of `telegram` that nothing answered: each try's
// pair with an empty RX line, then what became of it.
QStringList UnansweredLog(const QString &telegram, int tries, const QString &what = "keine Antwort")
{
    QStringList lines;
    for (int i = 1; i <= tries; ++i)
        lines << "TX-Puffer:" << telegram << "RX-Puffer:" << "" << QStringLiteral("Versuch %1: %2").arg(i).arg(what);
    return lines;
}

} // namespace

class TestCommands : public WindowFixture {
    Q_OBJECT

    QProgressBar *Progress() const { return Control<QProgressBar>("ProgressBar1"); }
    QString LineText(const char *name) const { return Control<QLineEdit>(name)->text(); }

    // Field texts as "name=text" pairs; radio groups and check boxes take
    // an item index and 0/1.
    void SetFields(const QStringList &pairs)
    {
        for (const QString &pair : pairs) {
            const qsizetype eq = pair.indexOf(u'=');
            const QByteArray name = pair.left(eq).toLatin1();
            const QString value = pair.mid(eq + 1);
            if (auto *group = m_form->findChild<TRadioGroup *>(name))
                group->SetItemIndex(value.toInt());
            else
                Edit(name.constData())->SetText(value);
        }
    }
    void CompareFields(const QStringList &pairs)
    {
        for (const QString &pair : pairs) {
            const qsizetype eq = pair.indexOf(u'=');
            const QByteArray name = pair.left(eq).toLatin1();
            const QString value = pair.mid(eq + 1);
            QString shown;
            if (auto *group = m_form->findChild<TRadioGroup *>(name))
                shown = QString::number(group->ItemIndex());
            else if (auto *box = m_form->findChild<QCheckBox *>(name))
                shown = box->isChecked() ? "1" : "0";
            else if (auto *edit = m_form->findChild<TMaskEdit *>(name))
                shown = edit->Text();
            else
                shown = Control<QLineEdit>(name.constData())->text();
            QVERIFY2(shown == value, qPrintable(name + ": \"" + shown + "\" instead of \"" + value + "\""));
        }
    }

    // Valid values in every field a write may send.
    static QStringList WriteFields()
    {
        return {"PAdr_MaskEdit=5", "ID_MaskEdit=12345678", "NST_MaskEdit=01.01.11_00:00",
                "AZP_MaskEdit=05.05.10_23:59", "Hersteller_MaskEdit=QZR", "AEB_MaskEdit=999999.999",
                "AEA_MaskEdit=500.5", "FDA_MaskEdit=31.12.99"};
    }
    // A write-access value other than the build's.
    static QByteArray OtherWriteAccess()
    {
        const QByteArray other = Hex("A1B2C3D4");
        return other == meter::DefaultWriteAccess() ? Hex("D4C3B2A1") : other;
    }

private slots:
    void initTestCase() { SetUpFixture(); }
    void cleanupTestCase() { TearDownFixture(); }
    void init() { ResetFixture(); }

    // --- Exchange frame -------------------------------------------------------

    void addressCheck_data()
    {
        AddressCases();
        // The field's own way of reading: digits up to the first blank.
        QTest::newRow("1 blank 2") << "1 2" << 1;
    }
    void addressCheck()
    {
        QFETCH(QString, text);
        QFETCH(int, address);
        TForm1 *form = Form();
        ShowForm();
        form->ConfigAddress = 17;
        Edit("PPAdrG_MaskEdit")->SetText(text);
        QCOMPARE(form->CheckConfigAddress(), address >= 0);
        if (address >= 0) {
            QCOMPARE(int(form->ConfigAddress), address);
            QVERIFY(m_messages.isEmpty());
        } else {
            QCOMPARE(form->ConfigAddress, uint8_t(17));
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_messages[0].text, kAddressRefusal);
            QCOMPARE(m_messages[0].caption, QString("Abbruch"));
            QCOMPARE(QApplication::focusWidget(), Control("PPAdrG_MaskEdit"));
        }
    }

    void reportLinkStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("text");  // empty: no message
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("buttonsBack");
        QTest::newRow("ok") << int(LinkStatus::Ok) << 254 << "" << "" << false;
        QTest::newRow("write error") << int(LinkStatus::WriteError) << 254 << "Fehler beim Schreiben auf COM-Port"
                                     << "Schreibfehler" << true;
        QTest::newRow("time-out") << int(LinkStatus::Timeout) << 254
                                  << "Keine Antwort vom Gerät.\r\nM-Bus Verdrahtung, COM-Port, Baudrate\r\n"
                                     "und M-Bus Adresse überprüfen!"
                                  << "Empfangs Timeout" << true;
        QTest::newRow("time-out of a broadcast") << int(LinkStatus::Timeout) << 255 << "" << "" << true;
        QTest::newRow("still waiting") << int(LinkStatus::Waiting) << 0 << "Kommunikationsfehler" << "Abbruch"
                                       << true;
    }
    void reportLinkStatus()
    {
        QFETCH(int, status);
        QFETCH(int, address);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(bool, buttonsBack);
        TForm1 *form = Form();
        const char *buttons[] = {"Verbindung_Button", "Write_Button", "Appres_Button", "Freeze_Button",
                                 "PCDT_Button", "ClearMemo1_Button"};
        for (const char *name : buttons)
            Control(name)->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        form->ReportLinkStatus(session::MeterSession::Classify(uint8_t(status), uint8_t(address)));
        if (text.isEmpty()) {
            QVERIFY(m_messages.isEmpty());
        } else {
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_messages[0].text, text);
            QCOMPARE(m_messages[0].caption, caption);
        }
        for (const char *name : buttons)
            QVERIFY2(Control(name)->isEnabled() == buttonsBack, name);
        QCOMPARE(Hourglass(), !buttonsBack);
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    // --- Read -------------------------------------------------------------------

    void read_data()
    {
        QTest::addColumn<sim::MeterState>("state");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("meter as delivered")
            << sim::MeterState{}
            << QStringList{"PAdr_MaskEdit=  1", "ID_MaskEdit=12345678", "Hersteller_MaskEdit=QZR",
                           "Generation_Edit=01", "Status_Edit=00", "AEB_MaskEdit=    12.345",
                           "AEA_MaskEdit=     0.678", "LB_MaskEdit=     1.500", "LA_MaskEdit=     0.000",
                           "SEB_MaskEdit=    10.000", "SEA_MaskEdit=     0.500", "AZP_MaskEdit=05.03.09_13:07",
                           "ST_MaskEdit=01.01.10_00:00", "NST_MaskEdit=01.01.11_00:00", "FDA_MaskEdit=17.11.09",
                           "Ns_RadioGroup=2", "Es_RadioGroup=2", "Bg_RadioGroup=0", "PErr_CheckBox=0",
                           "TErr_CheckBox=0", "AppErr_CheckBox=0", "LErr_CheckBox=0", "PhErr_CheckBox=0",
                           "DrErr_CheckBox=0"};
        sim::MeterState known;
        known.primaryAddress = 250;
        known.id = 0x00420815;
        known.manufacturer = 0x0443;  // ABC
        known.version = 0x0A;
        known.status = 0x8A;          // application, permanent and rotating-field errors
        known.clock = {59, 23, 31, 12, 99};
        known.nextDueDate = {30, 6, 15, 6, 24};
        known.lastDueDate = {0, 12, 28, 2, 23};
        known.importEnergy = 999999999;
        known.exportEnergy = 1;
        known.importPower = 7;
        known.exportPower = -5;
        known.dueImportEnergy = 123456;
        known.dueExportEnergy = 0;
        known.characteristics = 0x05;  // A1, U3, K2270
        known.fabricationDate = {0, 0, 1, 1, 0};
        QTest::newRow("known values")
            << known
            << QStringList{"PAdr_MaskEdit=250", "ID_MaskEdit=00420815", "Hersteller_MaskEdit=ABC",
                           "Generation_Edit=0A", "Status_Edit=8A", "AEB_MaskEdit=999999.999",
                           "AEA_MaskEdit=     0.001", "LB_MaskEdit=     0.007", "LA_MaskEdit=    -0.005",
                           "SEB_MaskEdit=   123.456", "SEA_MaskEdit=     0.000", "AZP_MaskEdit=31.12.99_23:59",
                           "ST_MaskEdit=28.02.23_12:00", "NST_MaskEdit=15.06.24_06:30", "FDA_MaskEdit=01.01.00",
                           "Ns_RadioGroup=0", "Es_RadioGroup=0", "Bg_RadioGroup=1", "PErr_CheckBox=1",
                           "TErr_CheckBox=0", "AppErr_CheckBox=1", "LErr_CheckBox=0", "PhErr_CheckBox=0",
                           "DrErr_CheckBox=1"};
    }
    // A read fills every field from the answer; the progress goes 30, 60,
    // 100; during the wait only "&Lesen" is disabled and the hourglass shows.
    void read()
    {
        QFETCH(sim::MeterState, state);
        QFETCH(QStringList, fields);
        Form();
        Meter().state() = state;
        QSignalSpy progress(Progress(), &QProgressBar::valueChanged);
        bool waitLooked = false;
        QObject context;
        connect(&Meter(), &sim::MeterSimulator::telegramReceived, &context, [&] {
            waitLooked = true;
            QVERIFY(!Control("Verbindung_Button")->isEnabled());
            QVERIFY(Control("Write_Button")->isEnabled());
            QVERIFY(Hourglass());
            QCOMPARE(Edit("Hersteller_MaskEdit")->Text(), QString("   "));
        });
        Click("Verbindung_Button");
        QVERIFY(waitLooked);
        QVERIFY(m_messages.isEmpty());
        CompareFields(fields);
        QList<int> positions;
        for (const QList<QVariant> &args : progress)
            positions << args.at(0).toInt();
        QCOMPARE(positions.mid(positions.size() - 3), QList<int>({30, 60, 100}));
        QVERIFY(Control("Verbindung_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(LogLines(), LinkResetLog(254) + QStringList({"TX-Puffer:", "10 7B FE 79 16 ", "RX-Puffer:",
                                                              SpacedHex(Meter().sent().last())}));
    }

    // Reading again with the keyboard: the focus stays on "&Lesen" and does
    // not pass on to "&Schreiben" while the button is disabled.
    void readTwiceWithTheKeyboard()
    {
        Form();
        ShowForm();
        QWidget *read = Control("Verbindung_Button");
        QTRY_COMPARE(QApplication::focusWidget(), read);
        QTest::keyClick(read, Qt::Key_Space);
        QCOMPARE(Progress()->value(), 100);
        QCOMPARE(QApplication::focusWidget(), read);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(Received(), Telegrams({"10 7B FE 79 16", "10 5B FE 59 16"}));
        QVERIFY(m_messages.isEmpty());
    }

    // An answer this program cannot read: manufacturer, generation and ID
    // are shown, no other field is filled, the progress stays at 30; the log
    // shows the records.
    void unknownMeter_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("lengthField");
        QTest::addColumn<QString>("manufacturerData");
        QTest::newRow("version 0x10") << 0x10 << 0x4D << "2F311B";
        QTest::newRow("L field 0x4C") << 0x01 << 0x4C << "2F31";
    }
    void unknownMeter()
    {
        QFETCH(int, version);
        QFETCH(int, lengthField);
        QFETCH(QString, manufacturerData);
        Form();
        Meter().state().version = uint8_t(version);
        Meter().state().manufacturer = 0x0443;  // ABC
        if (lengthField != 0x4D) {
            // A complete, valid long frame one data byte shorter comes first
            // and is the one accepted.
            QByteArray frame = sim::BuildResponse(Meter().state());
            frame.remove(80, 1);
            frame[1] = frame[2] = char(lengthField);
            frame[frame.size() - 2] = char(mbus::Checksum(frame.mid(4, lengthField)));
            QVERIFY(mbus::IsValidLongFrame(frame));
            Meter().faults().garbageBefore = frame;
        }
        SetFields({"ID_MaskEdit=87654321", "PAdr_MaskEdit=9", "AEB_MaskEdit=1.5"});
        Control<QLineEdit>("Status_Edit")->setText("FF");
        Click("Verbindung_Button");
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QString("Unbekanntes Gerät!"));
        QCOMPARE(m_messages[0].caption, QString("Abbruch"));
        QCOMPARE(Progress()->value(), 30);
        CompareFields({"Hersteller_MaskEdit=ABC", "Generation_Edit=" + QStringLiteral("%1").arg(version, 2, 16, QChar(u'0')).toUpper(),
                       "Status_Edit=", "ID_MaskEdit=12345678", "PAdr_MaskEdit=  9", "AEB_MaskEdit=     1.5  "});
        QVERIFY(Control("Verbindung_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        // Behind the answer the log shows what it holds, read by the general
        // EN 13757-3 rules: the identity, then one line per record.
        const QStringList log = LogLines();
        const QStringList records = QStringList{"Hersteller: ABC, ID: 12345678, Version: "
                                                + QStringLiteral("%1").arg(version, 2, 16, QChar(u'0')).toUpper()
                                                + ", Medium: Elektrizität (02)"}
                                    + SimulatorRecordLines(manufacturerData);
        QCOMPARE(log.mid(log.size() - records.size()), records);
        QVERIFY(log[log.size() - records.size() - 1].startsWith("68 "));
    }

    // The meter's report of an application error, or a frame that is no
    // RSP_UD: the message box and the log name the cause, no identity is
    // made up from the frame, and the earlier meter's values go.
    void answersThatAreNoData_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("message");
        QByteArray busy = QByteArray::fromHex("6804046808017008");
        busy.append(char(mbus::Checksum(busy.mid(4)))).append(char(mbus::kStop));
        QTest::newRow("application busy") << busy
                                          << "Der Zähler meldet einen Anwendungsfehler: 8 (Anwendung zu "
                                             "beschäftigt für die Auslesung)";
        QTest::newRow("SND_UD") << mbus::BuildSndUd(false, 1, 0x51, QByteArray::fromHex("01FD1700"))
                                << "Keine gültige Antwort: C-Feld 53 ist kein RSP_UD";
    }
    void answersThatAreNoData()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, message);
        Form();
        Click("Verbindung_Button");
        CompareFields({"ID_MaskEdit=12345678", "PAdr_MaskEdit=  1", "AEB_MaskEdit=    12.345"});
        QVERIFY(m_messages.isEmpty());

        Meter().state().answerFrame = frame;
        Click("Verbindung_Button");
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, message);
        QCOMPARE(m_messages[0].caption, QString("Abbruch"));
        QCOMPARE(LastLogLines(1), QStringList{message});
        CompareFields({"Hersteller_MaskEdit=   ", "Generation_Edit=", "Status_Edit=", "ID_MaskEdit=        ",
                       "PAdr_MaskEdit=   ", "AEB_MaskEdit=      .   "});
        QVERIFY(Control("Verbindung_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }

    // No answer: three tries, then the time-out message, or nothing at all
    // for the broadcast address. Either way the fields are emptied: the
    // earlier meter's values must not stay where the next write would send
    // them, and nothing from the buffers is shown as if it were this answer.
    void readWithoutAnswer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("telegram");
        QTest::addColumn<QString>("message");
        QTest::newRow("silent meter") << "254" << "10 5B FE 59 16 "
                                      << "Keine Antwort vom Gerät.\r\nM-Bus Verdrahtung, COM-Port, Baudrate\r\n"
                                         "und M-Bus Adresse überprüfen!";
        QTest::newRow("broadcast address, after its link reset") << "255" << "10 7B FF 7A 16 " << "";
    }
    void readWithoutAnswer()
    {
        QFETCH(QString, address);
        QFETCH(QString, telegram);
        QFETCH(QString, message);
        Form();
        ShortTimeouts();
        Click("Verbindung_Button");
        QCOMPARE(Progress()->value(), 100);
        const QStringList before{"ID_MaskEdit=12345678", "PAdr_MaskEdit=  1", "AEB_MaskEdit=    12.345"};
        CompareFields(before);

        Meter().faults().silent = true;
        Meter().clearLog();
        Edit("PPAdrG_MaskEdit")->SetText(address);
        Click("Verbindung_Button");
        if (message.isEmpty()) {
            QVERIFY(m_messages.isEmpty());
        } else {
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_messages[0].text, message);
            QCOMPARE(m_messages[0].caption, QString("Empfangs Timeout"));
        }
        QCOMPARE(Received(), Telegrams({telegram, telegram, telegram}));
        // Each try with what came for it and what became of it; at 255 the
        // silence is what a broadcast expects.
        const QStringList exchange = message.isEmpty()
            ? UnansweredLog(telegram, 3, "gesendet (Adresse 255: kein Zähler antwortet)")
            : UnansweredLog(telegram, 3);
        QCOMPARE(Progress()->value(), 0);
        // A broadcast gets no answer by design: the log says why.
        if (message.isEmpty())
            QCOMPARE(LastLogLines(16), exchange + QStringList{texts::kReadBroadcastLog});
        else
            QCOMPARE(LastLogLines(15), exchange);
        CompareFields({"Hersteller_MaskEdit=   ", "Generation_Edit=", "Status_Edit=", "ID_MaskEdit=        ",
                       "PAdr_MaskEdit=   ", "AEB_MaskEdit=      .   ", "AZP_MaskEdit=  .  .  _  :  "});
        QVERIFY(Control("Verbindung_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }

    // The port gone under a read: the box names the device and the reason
    // in words (the code only in the log), and the earlier meter's values go.
    void readWithThePortGone()
    {
        Form();
        Click("Verbindung_Button");
        QCOMPARE(Edit("ID_MaskEdit")->Text(), QString("12345678"));
        const QString device = LoopbackPort(Meter(2));
        m_meters[1].reset();  // the simulator behind COM2
        const auto revive = qScopeGuard([this] {
            m_meters[1] = std::make_unique<sim::MeterSimulator>();
            QVERIFY(ListenWhereHeard(*m_meters[1]));
        });
        Click("Verbindung_Button");
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].text.startsWith("Schnittstellenfehler: COM2 = " + device + ": "),
                 qPrintable(m_messages[0].text));
        QVERIFY(!m_messages[0].text.contains("Fehler:"));
        QVERIFY(LogLines().filter("(Fehler: ").size() >= 1);
        CompareFields({"ID_MaskEdit=        ", "PAdr_MaskEdit=   ", "AEB_MaskEdit=      .   "});
        QVERIFY(Control("Verbindung_Button")->isEnabled());
    }

    void readWithThreeBlanks()
    {
        TForm1 *form = Form();
        Progress()->setValue(100);
        Edit("PPAdrG_MaskEdit")->SetText("   ");
        Click("Verbindung_Button");
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].caption, QString("Abbruch"));
        QCOMPARE(Progress()->value(), 0);
        QVERIFY(Control("Verbindung_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(form->MB_Sio->TxTelegram.isEmpty());  // nothing went out
        QCOMPARE(LogLines(), QStringList{QString()});
    }

    // --- Write -------------------------------------------------------------------

    // The data part as the meter receives it; "WA" stands for the build's
    // write-access value.
    void writeTelegram_data()
    {
        QTest::addColumn<bool>("factory");
        QTest::addColumn<bool>("unlockValues");
        QTest::addColumn<bool>("unlockFabrication");
        QTest::addColumn<QString>("data");
        const QString rows12 = "01 7A 05  0C 79 78 56 34 12 ";
        const QString row3 = "04 6D 3B 17 45 15 ";
        const QString row4 = "44 6D 00 00 61 11 ";
        QTest::newRow("normal mode, the worked example: 15 bytes") << false << false << false << rows12 + row4;
        QTest::newRow("normal mode, clock unlocked: 21 bytes") << false << true << false << rows12 + row3 + row4;
        QTest::newRow("factory mode, both boxes clear: 25 bytes")
            << true << false << false << rows12 + row4 + "0F WA  04 25  05 52 47";
        QTest::newRow("factory mode, every row: 44 bytes")
            << true << true << true
            << rows12 + row3 + row4 + "0F WA  01 FF C9 9A 3B  02 14 A3 07 00  03 7F CC  04 25  05 52 47";
    }
    void writeTelegram()
    {
        QFETCH(bool, factory);
        QFETCH(bool, unlockValues);
        QFETCH(bool, unlockFabrication);
        QFETCH(QString, data);
        if (factory ? !FactoryForm() : !Form())
            QSKIP("factory mode needs the standard factory code");
        SetFields(WriteFields());
        if (unlockValues)
            Click("AZena_CheckBox");
        if (unlockFabrication)
            Click("FDAena_CheckBox");
        bool waitLooked = false;
        QObject context;
        connect(&Meter(), &sim::MeterSimulator::telegramReceived, &context, [&] {
            waitLooked = true;
            QVERIFY(!Control("Write_Button")->isEnabled());
            QVERIFY(Control("Verbindung_Button")->isEnabled());
            QVERIFY(Hourglass());
        });
        Click("Write_Button");
        QVERIFY(m_messages.isEmpty());
        QVERIFY(waitLooked);
        // The read, the write, the read-back.
        QCOMPARE(Received().size(), 3);
        const QByteArray telegram = Received().at(1);
        const QByteArray expected =
            QByteArray::fromHex(data.toLatin1().replace("WA", meter::DefaultWriteAccess().toHex()).replace(' ', ""));
        QCOMPARE(DataPart(telegram).toHex(' '), expected.toHex(' '));
        QVERIFY(mbus::IsValidLongFrame(telegram));
        QCOMPARE(telegram.left(7), Hex("68") + char(expected.size() + 3) + char(expected.size() + 3) + Hex("68 53 FE 51"));
        const QStringList log = LogLines();
        QCOMPARE(log.mid(0, 4), LinkResetLog(254));
        QCOMPARE(log.mid(8, 4), QStringList({"TX-Puffer:", SpacedHex(telegram), "RX-Puffer:", "E5 "}));
        QCOMPARE(log.last(), QString("Zurückgelesen: der Zähler hat alle Werte übernommen."));
        QVERIFY(Control("Write_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }

    // The first wrong field in the fixed order is named and gets the focus;
    // nothing is sent.
    void writeRefused_data()
    {
        QTest::addColumn<bool>("factory");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::newRow("primary address and ID both empty")
            << false << QStringList{"PAdr_MaskEdit=", "ID_MaskEdit="} << kPAdrMessage << "PAdr_MaskEdit";
        QTest::newRow("primary address 251") << false << QStringList{"PAdr_MaskEdit=251"} << kPAdrMessage
                                             << "PAdr_MaskEdit";
        QTest::newRow("ID empty") << false << QStringList{"PAdr_MaskEdit=250", "ID_MaskEdit="}
                                  << "M-Bus ID nicht gesetzt! Gültiger Bereich 00000000..99999999" << "ID_MaskEdit";
        QTest::newRow("next due date without its time")
            << false << QStringList{"NST_MaskEdit=01.01.11_  :  "}
            << "Nächster Stichtag fehlerhaft oder nicht gesetzt!" << "NST_MaskEdit";
        QTest::newRow("manufacturer incomplete") << true << QStringList{"Hersteller_MaskEdit=QZ"}
                                                 << "Hersteller fehlerhaft oder nicht gesetzt!"
                                                 << "Hersteller_MaskEdit";
        QTest::newRow("export energy and next due date both wrong")
            << true << QStringList{"Ns_RadioGroup=1", "AEB_MaskEdit=1", "AEA_MaskEdit=", "NST_MaskEdit="}
            << "Abgabeenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0 bis 99 999,999 kWh" << "AEA_MaskEdit";
        QTest::newRow("import energy above the bound of A2")
            << true << QStringList{"Ns_RadioGroup=1", "AEB_MaskEdit=999999.999"}
            << "Bezugsenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0 bis 99 999,999 kWh" << "AEB_MaskEdit";
        QTest::newRow("import energy empty with A1")
            << true << QStringList{"Ns_RadioGroup=0", "AEB_MaskEdit="}
            << "Bezugsenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0 bis 999 999,999 kWh" << "AEB_MaskEdit";
    }
    void writeRefused()
    {
        QFETCH(bool, factory);
        QFETCH(QStringList, fields);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        if (factory ? !FactoryForm() : !Form())
            QSKIP("factory mode needs the standard factory code");
        TForm1 *form = m_form.get();
        ShowForm();
        SetFields(WriteFields() + fields);
        if (factory) {
            Click("AZena_CheckBox");
            Click("FDAena_CheckBox");
        }
        Click("Write_Button");
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, message);
        QCOMPARE(m_messages[0].caption, QString("Schreibabbruch bei Eingabe-Fehler"));
        QCOMPARE(QApplication::focusWidget(), Control(qPrintable(focus)));
        QVERIFY(form->MB_Sio->TxTelegram.isEmpty());
        QCOMPARE(LogLines(), QStringList{QString()});
        QVERIFY(Control("Write_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }

    // Energies typed as a German writes them: the decimal comma does what
    // the point does; a value too wide for the field is refused with the
    // field's message, never written shifted.
    void energyTypedWithDecimalComma_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("importEnergy");  // the meter's register afterwards, Wh
        const QString refused = "Bezugsenergie nicht gesetzt oder zu gross!\r\nGültiger Bereich 0 bis 999 999,999 kWh";
        QTest::newRow("1234,5") << "1234,5" << QString() << 1234500;
        QTest::newRow("1234.5") << "1234.5" << QString() << 1234500;
        QTest::newRow("1234567,5 does not fit") << "1234567,5" << refused << 12345;
        QTest::newRow("12.345,6 with a thousands point") << "12.345,6" << QString() << 12345600;
        QTest::newRow("1.234,5 with a thousands point") << "1.234,5" << QString() << 1234500;
        QTest::newRow("123.456,7 with a thousands point") << "123.456,7" << QString() << 123456700;
        QTest::newRow("1.234.567,8 does not fit") << "1.234.567,8" << refused << 12345;
        QTest::newRow("12.345 is twelve and a bit") << "12.345" << QString() << 12345;
    }
    void energyTypedWithDecimalComma()
    {
        QFETCH(QString, keys);
        QFETCH(QString, message);
        QFETCH(int, importEnergy);
        if (!FactoryForm())
            QSKIP("factory mode needs the standard factory code");
        ShowForm();
        Click("Verbindung_Button");
        Click("AZena_CheckBox");
        SetFields({"Ns_RadioGroup=0"});
        TMaskEdit *field = Edit("AEB_MaskEdit");
        field->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, keys);
        m_messages.clear();
        Meter().clearLog();
        Click("Write_Button");
        QCOMPARE(m_messages.isEmpty() ? QString() : m_messages[0].text, message);
        QCOMPARE(Meter().state().importEnergy, importEnergy);
        if (!message.isEmpty())
            QVERIFY(Received().isEmpty());
    }

    // Written in factory mode with an installation's write-access value,
    // then read back: every field shows what was typed.
    void writeAndReadBack()
    {
        const QByteArray access = OtherWriteAccess();
        if (!FactoryForm("WriteAccess=" + access.toHex() + "\r\n"))
            QSKIP("factory mode needs the standard factory code");
        Meter().state().writeAccess = access;
        QCOMPARE(m_form->Config.writeAccess.value, Meter().state().writeAccess);
        Click("AZena_CheckBox");
        Click("FDAena_CheckBox");
        const QStringList typed{"PAdr_MaskEdit= 17", "ID_MaskEdit=00420815", "Hersteller_MaskEdit=ABC",
                                "AZP_MaskEdit=24.12.23_18:45", "NST_MaskEdit=01.06.24_00:00",
                                "AEB_MaskEdit=  4711.042", "AEA_MaskEdit=     0.815", "FDA_MaskEdit=29.02.24",
                                "Ns_RadioGroup=1", "Es_RadioGroup=2", "Bg_RadioGroup=1"};
        SetFields(typed);
        CompareFields(typed);
        Click("Write_Button");
        QVERIFY(m_messages.isEmpty());
        SetFields({"PAdr_MaskEdit=", "ID_MaskEdit=", "Hersteller_MaskEdit=", "AZP_MaskEdit=", "NST_MaskEdit=",
                   "AEB_MaskEdit=", "AEA_MaskEdit=", "FDA_MaskEdit=", "Ns_RadioGroup=-1", "Es_RadioGroup=-1",
                   "Bg_RadioGroup=-1"});
        Click("Verbindung_Button");
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Progress()->value(), 100);
        CompareFields(typed);
    }

    // After a read, a write lists every value it sends as old -> new (or
    // unchanged) and asks; nothing goes out that the list does not hold.
    // The clock goes out only when it was typed or taken from the PC since
    // the read: sent back as shown it would set the meter's clock back. A
    // write that sends back only what was read asks nothing.
    void writeListsEverySentValue_data()
    {
        QTest::addColumn<bool>("factory");
        QTest::addColumn<QStringList>("actions");  // check boxes, "PCDT", "field=text"
        QTest::addColumn<QStringList>("question"); // the values listed; empty: none asked
        QTest::addColumn<QStringList>("sent");     // the telegram's values
        const QString pAdr = "Primäradresse: 1 (unverändert)";
        const QString id = "ID/Sek.-Adr.: 12345678 (unverändert)";
        const QString nst = "Nächster Stichtag: 01.01.11_00:00 (unverändert)";
        const QStringList normal{"Primäradresse", "ID/Sek.-Adr.", "Nächster Stichtag"};
        const QStringList factoryRows{"Energie (Abgabe): 0,678 kWh (unverändert)", "Hersteller: QZR (unverändert)",
                                      "Nennstrom: A3 (unverändert)", "Eingangsspannung: U7 (unverändert)",
                                      "Gerätetyp: K2250 (unverändert)"};
        const QStringList factorySent{"Nennstrom", "Eingangsspannung", "Gerätetyp", "Hersteller"};
        QTest::newRow("normal, as read") << false << QStringList{} << QStringList{} << normal;
        QTest::newRow("normal, due date")
            << false << QStringList{"NST_MaskEdit=01.01.30_00:00"}
            << QStringList{pAdr, id, "Nächster Stichtag: 01.01.11_00:00 -> 01.01.30_00:00"} << normal;
        QTest::newRow("normal, primary address")
            << false << QStringList{"PAdr_MaskEdit=5"} << QStringList{"Primäradresse: 1 -> 5", id, nst} << normal;
        QTest::newRow("normal, clock unlocked, not set") << false << QStringList{"AZena_CheckBox"} << QStringList{}
                                                         << normal;
        QTest::newRow("normal, clock typed")
            << false << QStringList{"AZena_CheckBox", "AZP_MaskEdit=24.12.23_18:45"}
            << QStringList{pAdr, id, "Zeitpunkt: 05.03.09_13:07 -> 24.12.23_18:45", nst}
            << QStringList{"Primäradresse", "ID/Sek.-Adr.", "Zeitpunkt", "Nächster Stichtag"};
        QTest::newRow("normal, clock from the PC")
            << false << QStringList{"AZena_CheckBox", "PCDT"}
            << QStringList{pAdr, id, "Zeitpunkt: 05.03.09_13:07 -> 18.12.26_01:02", nst}
            << QStringList{"Primäradresse", "ID/Sek.-Adr.", "Zeitpunkt", "Nächster Stichtag"};
        QTest::newRow("factory, as read") << true << QStringList{} << QStringList{} << normal + factorySent;
        QTest::newRow("factory, energies unlocked, import changed")
            << true << QStringList{"AZena_CheckBox", "AEB_MaskEdit=  1234.5"}
            << QStringList{pAdr, id, nst, "Energie (Bezug): 12,345 kWh -> 1234,500 kWh"} + factoryRows
            << normal + QStringList{"Energie (Bezug)", "Energie (Abgabe)"} + factorySent;
        QTest::newRow("factory, both unlocked, fabrication date changed")
            << true << QStringList{"AZena_CheckBox", "FDAena_CheckBox", "FDA_MaskEdit=01.02.20"}
            << QStringList{pAdr, id, nst, "Energie (Bezug): 12,345 kWh (unverändert)",
                           "Energie (Abgabe): 0,678 kWh (unverändert)", "Fert.-Datum: 17.11.09 -> 01.02.20",
                           "Hersteller: QZR (unverändert)", "Nennstrom: A3 (unverändert)",
                           "Eingangsspannung: U7 (unverändert)", "Gerätetyp: K2250 (unverändert)"}
            << normal + QStringList{"Energie (Bezug)", "Energie (Abgabe)", "Fert.-Datum"} + factorySent;
        QTest::newRow("factory, rated current")
            << true << QStringList{"Ns_RadioGroup=0"}
            << QStringList{pAdr, id, nst, "Hersteller: QZR (unverändert)", "Nennstrom: A3 -> A1",
                           "Eingangsspannung: U7 (unverändert)", "Gerätetyp: K2250 (unverändert)"}
            << normal + factorySent;
    }
    void writeListsEverySentValue()
    {
        QFETCH(bool, factory);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, question);
        QFETCH(QStringList, sent);
        if (factory ? !FactoryForm() : !Form())
            QSKIP("factory mode needs the standard factory code");
        m_form->Clock = [] { return QDateTime(QDate(2026, 12, 18), QTime(1, 2, 3)); };
        Click("Verbindung_Button");  // the fields hold what the meter holds
        for (const QString &action : actions) {
            if (action.endsWith("_CheckBox"))
                Click(qPrintable(action));
            else if (action == "PCDT")
                Click("PCDT_Button");
            else
                SetFields({action});
        }
        Meter().clearLog();
        Click("Write_Button");
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(m_questions.size(), question.isEmpty() ? 0 : 1);
        if (!question.isEmpty()) {
            QCOMPARE(m_questions[0].caption, QString("Schreiben bestätigen"));
            QVERIFY(m_questions[0].text.startsWith("Zähler an M-Bus Adresse 254, ID 12345678:\r\n"));
            QCOMPARE(QuestionLines(m_questions[0].text), question);
        }
        QCOMPARE(Received().size(), 3);  // the read, the write, the read-back
        const QStringList carried = SentLabels(DataPart(Received().at(1)));
        QCOMPARE(carried, sent);
        if (!question.isEmpty()) {
            QStringList inTelegram = carried;
            inTelegram.sort();
            QCOMPARE(ListedLabels(question), inTelegram);
        }
    }

    // "Abbrechen" (Esc) at the write's question sends nothing.
    void writeDeclined()
    {
        Form();
        Click("Verbindung_Button");
        SetFields({"PAdr_MaskEdit=5"});
        Meter().clearLog();
        m_confirmAnswer = false;
        Click("Write_Button");
        QCOMPARE(m_questions.size(), 1);
        QCOMPARE(Received().size(), 1);  // the read alone
        QCOMPARE(Meter().state().primaryAddress, uint8_t(1));
        QCOMPARE(LogLines().last(), QString("Schreiben abgebrochen, nichts gesendet."));
        QVERIFY(Control("Write_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }

    // Two meters answering a read at once: the log shows each of the three
    // tries with the garbled bytes that came for it and why it failed, and
    // the box names the likely cause instead of the wiring.
    void collidedReadLog()
    {
        Form();
        sim::MeterState other;
        other.primaryAddress = 2;
        other.id = 0x87654321;
        Meter().setMeters({sim::MeterState{}, other});
        Click("Verbindung_Button");
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QString("Antwort unlesbar: mehrere Zähler haben möglicherweise gleichzeitig "
                                             "geantwortet.\r\nM-Bus Adressen der Zähler überprüfen!"));
        QCOMPARE(m_messages[0].caption, QString("Empfangs Timeout"));
        const QStringList log = LastLogLines(15);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(log.mid(5 * i, 3), QStringList({"TX-Puffer:", "10 7B FE 79 16 ", "RX-Puffer:"}));
            QVERIFY2(log[5 * i + 3].size() > 3, qPrintable(log[5 * i + 3]));  // more than one byte came
            // Broken off, garbled or a wrong checksum, as the answers overlapped.
            QVERIFY2(log[5 * i + 4].startsWith(QStringLiteral("Versuch %1: ").arg(i + 1))
                         && !log[5 * i + 4].endsWith("keine Antwort"),
                     qPrintable(log[5 * i + 4]));
        }
    }

    // 254 reaches every meter on the line: with two there, a write or a
    // reset is refused with a message after the read, and nothing that
    // changes a meter is sent.
    // The window records what it does into the default record (the data
    // folder, the test's own here): a read once it ended. Where the record
    // cannot be opened the start-up log says why, and a change is refused
    // with the reason before anything is sent.
    void windowRecords()
    {
        const QString location = record::Store::DefaultLocation();
        QVERIFY(location.startsWith(m_dir.path()));
        Form();
        Click("Verbindung_Button");
        QVERIFY(m_messages.isEmpty());
        QString error;
        {
            const auto store = record::Store::Open(location, &error);
            QVERIFY2(store, qPrintable(error));
            const QList<record::Entry> entries = *store->Find({});
            QVERIFY(!entries.isEmpty());
            const record::Entry &read = entries.last();
            QCOMPARE(read.operation, QStringLiteral("lesen"));
            QCOMPARE(read.outcome, record::Outcome::Ok);
            QCOMPARE(read.meterId, QStringLiteral("12345678"));
            QCOMPARE(read.context.mode, record::kModeNormal);
            QVERIFY(!read.context.version.isEmpty());
            // The port as chosen, and the simulator behind it.
            QCOMPARE(read.port, m_form->Config.port);
            QCOMPARE(read.device, LoopbackPort(Meter(2)));
        }
        // A write its checks refuse before the port is used: recorded too.
        SetFields(WriteFields());
        SetFields({"PAdr_MaskEdit=251"});
        Click("Write_Button");
        QCOMPARE(m_messages.size(), 1);
        {
            const auto store = record::Store::Open(location, &error);
            const record::Entry refused = store->Find({})->last();
            QCOMPARE(refused.operation, QStringLiteral("schreiben"));
            QCOMPARE(refused.outcome, record::Outcome::Refused);
            QCOMPARE(refused.message, m_messages[0].text);
        }
        m_messages.clear();

        QFile blocker(m_dir.filePath(QStringLiteral("datei")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Form("[Protokoll]\r\nDatenbank=" + m_dir.filePath(QStringLiteral("datei/p.sqlite")).toUtf8() + "\r\n");
        QVERIFY2(m_startLog.join(u'\n').contains(QStringLiteral("lässt sich nicht anlegen")),
                 qPrintable(m_startLog.join(u'\n')));
        Meter().clearLog();
        Click("Appres_Button");
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].caption, QStringLiteral("Protokoll"));
        QVERIFY(m_messages[0].text.contains(QStringLiteral("Pflicht=0")));
        QVERIFY(Meter().received().isEmpty());
    }

    void severalMetersAt254_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("write") << "Write_Button";
        QTest::newRow("application reset") << "Appres_Button";
    }
    void severalMetersAt254()
    {
        QFETCH(QString, command);
        Form();
        sim::MeterState other;
        other.primaryAddress = 2;
        other.id = 0x87654321;
        Meter().setMeters({sim::MeterState{}, other});
        SetFields(WriteFields());
        Click(qPrintable(command));
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].caption, QString("Abbruch"));
        QCOMPARE(m_messages[0].text, QString("Mehrere Zähler antworten an Adresse 254; nichts wurde geändert.\r\n"
                                             "Bitte die Primär- oder Sekundäradresse des Zählers wählen."));
        // The reset asks before the line is touched; the write only once its
        // read found the one meter it would change.
        QCOMPARE(m_questions.size(), command == "Appres_Button" ? 1 : 0);
        for (const QByteArray &t : Received())
            QCOMPARE(t, mbus::BuildReqUd2(true, 254));  // the read's tries, nothing else
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(Meter().meter(i).applicationResets, 0);
            QCOMPARE(int(Meter().meter(i).primaryAddress), i == 0 ? 1 : 2);
        }
        QVERIFY(Control("Write_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
    }

    // A write-access value the meter does not expect: it takes the data
    // records but ignores its own block, so the factory values stay.
    void wrongWriteAccessLeavesTheFactoryValues()
    {
        if (!FactoryForm("WriteAccess=" + OtherWriteAccess().toHex() + "\r\n"))
            QSKIP("factory mode needs the standard factory code");
        const sim::MeterState before = Meter().state();
        QVERIFY(m_form->Config.writeAccess.value != before.writeAccess);
        Click("AZena_CheckBox");
        Click("FDAena_CheckBox");
        SetFields(WriteFields() + QStringList{"ID_MaskEdit=00000777", "Ns_RadioGroup=0", "Es_RadioGroup=0"});
        Click("Write_Button");
        // Acknowledged, but the read-back tells: a box and the log name
        // the values the meter did not take, and the form shows what it holds.
        // (Manufacturer and device type were written as the meter held them.)
        const QString notTaken = "Energie (Bezug), Energie (Abgabe), Fert.-Datum, Nennstrom, Eingangsspannung";
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].caption, QString("Abbruch"));
        QCOMPARE(m_messages[0].text,
                 "Der Zähler hat das Schreiben quittiert, aber nicht übernommen:\r\n" + notTaken);
        QCOMPARE(LogLines().last(), "Zurückgelesen: nicht übernommen: " + notTaken);
        CompareFields({"ID_MaskEdit=00000777", "AEB_MaskEdit=    12.345", "Hersteller_MaskEdit=QZR"});
        const sim::MeterState &after = Meter().state();
        QCOMPARE(after.id, uint32_t(0x00000777));
        QCOMPARE(after.importEnergy, before.importEnergy);
        QCOMPARE(after.exportEnergy, before.exportEnergy);
        QCOMPARE(after.characteristics, before.characteristics);
        QCOMPARE(after.manufacturer, before.manufacturer);
        QCOMPARE(after.fabricationDate, before.fabricationDate);
    }

    // A malformed write-access value: factory writes are refused with a
    // message, before anything is sent; other writes go out.
    void malformedWriteAccess_data() { WriteAccessCases(); }
    void malformedWriteAccess()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, factoryValues);
        QFETCH(bool, refused);
        const QByteArray line = "WriteAccess=" + value + "\r\n";
        if (factoryValues ? !FactoryForm(line) : !Form("[Data]\r\n" + line))
            QSKIP("factory mode needs the standard factory code");
        if (refused)  // said in the log at the start, before the port opened
            QCOMPARE(m_startLog.size(), 2);
        Meter().state().writeAccess = Hex("A1B2C3D4");
        const QStringList logBefore = LogLines();
        SetFields(WriteFields());
        Click("Write_Button");
        if (refused) {
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_messages[0].text, WriteAccessRefusal(QDir::toNativeSeparators(IniPath()), value));
            QCOMPARE(m_messages[0].caption, QString("Abbruch"));
            QVERIFY(Meter().received().isEmpty());
            QCOMPARE(LogLines(), logBefore);
            QVERIFY(Control("Write_Button")->isEnabled());
            QVERIFY(!QApplication::overrideCursor());
        } else {
            QVERIFY(m_messages.isEmpty());
            QCOMPARE(Received().size(), 3);  // read, write, read-back
            QCOMPARE(DataPart(Received().at(1)).contains(Hex("0F A1 B2 C3 D4")), factoryValues);
        }
    }

    // --- Meter commands --------------------------------------------------------

    void commandTelegrams_data()
    {
        QTest::addColumn<bool>("factory");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("item");  // of a combo box; -1: a click
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("telegrams");
        // At 254 each is preceded by a read that finds one meter there.
        const QString read = "10 7B FE 79 16";
        QTest::newRow("application reset at start, to 254")
            << false << "Appres_Button" << -1 << 1 << QStringList{read, "68 03 03 68 53 FE 50 A1 16"};
        QTest::newRow("meter baud rate 9600")
            << false << "MBr_Box" << 2 << 0 << QStringList{read, "68 03 03 68 53 FE BD 0E 16"};
        QTest::newRow("meter baud rate 300")
            << false << "MBr_Box" << 0 << 0 << QStringList{read, "68 03 03 68 53 FE B8 09 16"};
        QTest::newRow("RTC calibration on, then off")
            << true << "RTCcal_CheckBox" << -1 << 2
            << QStringList{read, "68 03 03 68 53 FE B3 04 16", read, "68 03 03 68 53 FE 50 A1 16"};
    }
    void commandTelegrams()
    {
        QFETCH(bool, factory);
        QFETCH(QString, control);
        QFETCH(int, item);
        QFETCH(int, clicks);
        QFETCH(QStringList, telegrams);
        if (factory ? !FactoryForm() : !Form())
            QSKIP("factory mode needs the standard factory code");
        if (item >= 0)
            ChooseMeterBaud(item);
        for (int i = 0; i < clicks; ++i)
            Click(qPrintable(control));
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Received(), Telegrams(telegrams));
        QCOMPARE(LastLogLines(4), QStringList({"TX-Puffer:", telegrams.last() + ' ', "RX-Puffer:", "E5 "}));
        QVERIFY(!QApplication::overrideCursor());
    }

    // The keys on the closed box only move its selection; Enter chooses,
    // and the choice is asked about (the new rate, and that the PC follows)
    // before anything is sent. Leaving the box gives up a rate not chosen.
    void meterBaudRateAsksFirst_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("telegrams");
        QTest::addColumn<QString>("shown");  // after the box is left
        QTest::newRow("arrow keys, then Tab") << QList<int>{Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_Tab}
                                              << true << 0 << 0 << " 2400";
        QTest::newRow("Enter, confirmed") << QList<int>{Qt::Key_Down, Qt::Key_Return, Qt::Key_Tab} << true << 1 << 2
                                          << " 9600";
        QTest::newRow("Enter, cancelled") << QList<int>{Qt::Key_Down, Qt::Key_Return, Qt::Key_Tab} << false << 1
                                          << 0 << " 2400";
    }
    void meterBaudRateAsksFirst()
    {
        QFETCH(QList<int>, keys);
        QFETCH(bool, answer);
        QFETCH(int, questions);
        QFETCH(int, telegrams);
        QFETCH(QString, shown);
        Form();
        ShowForm();
        auto *box = Control<QComboBox>("MBr_Box");
        box->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(box->hasFocus());
        m_confirmAnswer = answer;
        for (const int key : keys)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(m_questions.size(), questions);
        if (questions > 0) {
            QCOMPARE(m_questions[0].caption, QString("M-Bus-Baudrate bestätigen"));
            QCOMPARE(m_questions[0].text, QString("M-Bus-Baudrate des Zählers an M-Bus Adresse 254 auf 9600 Baud "
                                                  "stellen?\r\nDer PC folgt und arbeitet danach ebenfalls mit 9600 Baud."));
        }
        QCOMPARE(Received().size(), telegrams);
        QCOMPARE(box->currentText(), shown);
        QCOMPARE(Control<QComboBox>("Br_Box")->currentText(), shown);
        QVERIFY(m_messages.isEmpty());
    }

    // Freeze, application reset, the meter's baud rate and the RTC mode ask
    // first, in the real box: Esc cancels and nothing goes on the line.
    void commandsCancelledByEsc_data()
    {
        QTest::addColumn<bool>("factory");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("logged");
        QTest::newRow("freeze") << false << "Freeze_Button" << "Freeze bestätigen"
                                << "Freeze abgebrochen, nichts gesendet.";
        QTest::newRow("application reset") << false << "Appres_Button" << "Appl.-Reset bestätigen"
                                           << "Appl.-Reset abgebrochen, nichts gesendet.";
        QTest::newRow("meter baud rate") << false << "MBr_Box" << "M-Bus-Baudrate bestätigen" << "";
        QTest::newRow("RTC calibration mode") << true << "RTCcal_CheckBox" << "RTC-Kalibrationsmodus bestätigen"
                                              << "RTC-Kalibrationsmodus abgebrochen, nichts gesendet.";
    }
    void commandsCancelledByEsc()
    {
        QFETCH(bool, factory);
        QFETCH(QString, control);
        QFETCH(QString, caption);
        QFETCH(QString, logged);
        if (factory ? !FactoryForm() : !Form())
            QSKIP("factory mode needs the standard factory code");
        ShowForm();
        const ConfirmFunction answering = std::exchange(ConfirmHook, nullptr);
        QString asked;
        QTimer::singleShot(0, m_form.get(), [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            asked = QApplication::activeModalWidget()->windowTitle();
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
        });
        if (control == "MBr_Box") {
            Control("MBr_Box")->setFocus(Qt::TabFocusReason);
            ChooseMeterBaud(2);
        } else {
            Click(qPrintable(control));
        }
        ConfirmHook = answering;
        QCOMPARE(asked, caption);
        QVERIFY(Received().isEmpty());
        QCOMPARE(m_form->ConfigAddress, uint8_t(254));
        CheckNothingSent(logged);
    }

    // Acknowledged: the PC port follows the meter.
    void meterBaudRateAcknowledged()
    {
        TForm1 *form = Form();
        ChooseMeterBaud(2);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Meter().state().baudRate, 9600);
        QCOMPARE(Control<QComboBox>("Br_Box")->currentText(), QString(" 9600"));
        QCOMPARE(Control<QComboBox>("MBr_Box")->currentText(), QString(" 9600"));
        QCOMPARE(form->MB_Sio->BaudValue(), uint16_t(9600));
        QVERIFY(form->MB_Sio->Enabled());
    }

    // Not acknowledged: the box shows the PC's rate again, which stays.
    void meterBaudRateNotAcknowledged()
    {
        TForm1 *form = Form();
        ShortTimeouts();
        Meter().faults().silent = true;
        ChooseMeterBaud(0);
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].caption, QString("Empfangs Timeout"));
        QCOMPARE(Received().size(), 3);
        QCOMPARE(Control<QComboBox>("MBr_Box")->currentText(), QString(" 9600"));
        QCOMPARE(Control<QComboBox>("Br_Box")->currentText(), QString(" 9600"));
        QCOMPARE(form->MB_Sio->BaudValue(), uint16_t(9600));
        QVERIFY(!QApplication::overrideCursor());
    }

    // Freeze goes to every meter (255) without a message; the address stays
    // 255 for the application reset that follows; a read (from the address
    // field again) shows the frozen values as the last due date.
    void freezeAndAfter()
    {
        TForm1 *form = Form();
        ShortTimeouts();
        Meter().state().importEnergy = 55555;
        Meter().state().exportEnergy = 4444;
        Meter().state().clock = {30, 8, 2, 7, 24};
        const QString freeze = "68 03 03 68 73 FF 54 C6 16";
        Click("Freeze_Button");
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Received(), Telegrams({freeze, freeze, freeze}));
        QVERIFY(Meter().state().freezes > 0);
        QCOMPARE(LogLines(),
                 LinkResetLog(255) + UnansweredLog(freeze + ' ', 3, "gesendet (Adresse 255: kein Zähler antwortet)"));
        QCOMPARE(form->ConfigAddress, uint8_t(255));
        QCOMPARE(Edit("PPAdrG_MaskEdit")->Text(), QString("254"));
        QVERIFY(Control("Freeze_Button")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());

        Meter().clearLog();
        const QString reset = "68 03 03 68 73 FF 50 C2 16";
        Click("Appres_Button");
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Received(), Telegrams({reset, reset, reset}));

        Click("Verbindung_Button");
        QCOMPARE(form->ConfigAddress, uint8_t(254));
        QVERIFY(m_messages.isEmpty());
        CompareFields({"SEB_MaskEdit=    55.555", "SEA_MaskEdit=     4.444", "ST_MaskEdit=02.07.24_08:30"});
    }

    // On with CI 0xB3, off with the application reset; the box goes back
    // to its state when the address is refused and when the meter does not
    // answer.
    void rtcCalibration()
    {
        TForm1 *form = FactoryForm();
        if (!form)
            QSKIP("factory mode needs the standard factory code");
        auto *box = Control<QCheckBox>("RTCcal_CheckBox");
        bool waitLooked = false;
        QObject context;
        connect(&Meter(), &sim::MeterSimulator::telegramReceived, &context, [&] {
            waitLooked = true;
            QVERIFY(Hourglass());
        });
        Click("RTCcal_CheckBox");
        QVERIFY(waitLooked);
        QVERIFY(Meter().state().rtcCalibration);
        QVERIFY(box->isChecked());
        QVERIFY(!QApplication::overrideCursor());
        Click("RTCcal_CheckBox");
        QVERIFY(!Meter().state().rtcCalibration);
        QCOMPARE(Meter().state().applicationResets, 1);
        QVERIFY(!box->isChecked());
        QVERIFY(m_messages.isEmpty());

        const QByteArray lastSent = form->MB_Sio->TxTelegram;
        const QStringList log = LogLines();
        Edit("PPAdrG_MaskEdit")->SetText("   ");
        Click("RTCcal_CheckBox");
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].caption, QString("Abbruch"));
        QVERIFY(!box->isChecked());  // nothing was sent: the mode is as it was
        QCOMPARE(form->MB_Sio->TxTelegram, lastSent);
        QCOMPARE(LogLines(), log);
        QVERIFY(!QApplication::overrideCursor());

        ShortTimeouts();
        Meter().faults().silent = true;
        Edit("PPAdrG_MaskEdit")->SetText("1");
        Click("RTCcal_CheckBox");
        QCOMPARE(m_messages.size(), 2);
        QCOMPARE(m_messages[1].caption, QString("Empfangs Timeout"));
        QCOMPARE(uint8_t(form->MB_Sio->TxTelegram.at(6)), mbus::kCiRtcCalibrationOn);
        QVERIFY(!box->isChecked());  // the meter did not take "on"
        QVERIFY(!QApplication::overrideCursor());
    }

    // The pause before a command's telegram: it reaches the meter no sooner
    // than 200 ms after the click. A lower bound only: a shared machine may
    // be late.
    void pauseBeforeTheTelegram_data() { CommandPauseCases(); }
    void pauseBeforeTheTelegram()
    {
        QFETCH(QString, command);
        QFETCH(bool, factory);
        if (factory ? !FactoryForm() : !Form())
            QSKIP("factory mode needs the standard factory code");
        ShortTimeouts();
        SetFields(WriteFields());
        const QString control = command == "write" ? "Write_Button"
            : command == "freeze"                  ? "Freeze_Button"
                                                   : "RTCcal_CheckBox";
        if (command == "rtc off")
            Click(qPrintable(control));  // on first
        // A write, and a command to 254, read first; the pause comes after
        // that answer.
        const bool readFirst = command == "write" || command.startsWith("rtc");
        VirtualElapsed sinceClick;
        qint64 arrivedAfterMs = -1;
        QObject context;
        connect(&Meter(), &sim::MeterSimulator::telegramReceived, &context, [&](const QByteArray &telegram) {
            if (uint8_t(telegram[1]) == mbus::kCSndNke)
                return;
            if (readFirst && telegram.size() == 5)
                sinceClick = VirtualElapsed();  // the read's answer follows at once
            else if (arrivedAfterMs < 0)
                arrivedAfterMs = sinceClick.elapsed();
        });
        sinceClick = VirtualElapsed();
        Click(qPrintable(control));
        QVERIFY(m_messages.isEmpty());
        QVERIFY(arrivedAfterMs >= 0);
        QVERIFY2(arrivedAfterMs >= kCommandPauseMs, qPrintable(QString("after %1 ms").arg(arrivedAfterMs)));
    }

    // --- One exchange at a time ----------------------------------------------------

    // While a command waits (for its answer, or in its pause before the
    // telegram), every other command and a change of port are refused:
    // nothing more goes out, and a box the user changed shows its former
    // state again.
    void secondCommandRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("read waiting for its answer") << "Verbindung_Button";
        QTest::newRow("write in its pause") << "Write_Button";
    }
    void secondCommandRefused()
    {
        QFETCH(QString, command);
        if (!FactoryForm())
            QSKIP("factory mode needs the standard factory code");
        SetFields(WriteFields());
        const auto interfere = [this] {
            QVERIFY(m_form->CommandRunning());
            for (const char *button : {"Verbindung_Button", "Write_Button", "Appres_Button", "Freeze_Button"})
                Click(button);
            Click("RTCcal_CheckBox");
            ChooseMeterBaud(2);
            PickItem("Comport_Box", 2);
        };
        bool interfered = false;
        QObject context;
        if (command == "Verbindung_Button") {
            Meter().faults().answerDelayMs = 100;
            connect(&Meter(), &sim::MeterSimulator::telegramReceived, &context, [&] {
                if (!std::exchange(interfered, true))
                    interfere();
            });
        } else {
            QTimer::singleShot(0, &context, [&] {
                interfered = true;
                interfere();
            });
        }
        Click(qPrintable(command));
        QVERIFY(interfered);
        QVERIFY(!m_form->CommandRunning());
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!Control<QCheckBox>("RTCcal_CheckBox")->isChecked());
        QCOMPARE(Control<QComboBox>("MBr_Box")->currentIndex(), 1);
        QCOMPARE(Control<QComboBox>("Comport_Box")->currentIndex(), 1);
        QCOMPARE(m_form->MB_Sio->DeviceName(), QString("COM2"));
        QCOMPARE(m_form->MB_Sio->BaudValue(), uint16_t(2400));
        // The link reset, then the read's exchange; the write's read, its
        // SND_UD and its read-back, then what the read-back found.
        const bool read = command == "Verbindung_Button";
        QCOMPARE(Received().size(), read ? 1 : 3);
        QCOMPARE(LogLines().size(), read ? 8 : 17);
        QCOMPARE(LogLines().last(), read ? SpacedHex(Meter().sent().last())
                                         : "Zurückgelesen: der Zähler hat alle Werte übernommen.");
        // Anything a refused command had sent would come in before this read.
        Click("Verbindung_Button");
        QCOMPARE(Received().size(), read ? 2 : 4);
        QCOMPARE(Received().last(), Hex("10 5B FE 59 16"));
    }

    // Closing while a command runs: an exchange that waits for its answer
    // ends at once as a time-out, told in the log and not by a message (a
    // meter that keeps talking must not hold the close up); a write waiting
    // for its first read sends nothing more. The link controller is
    // released only then, and the file is written.
    void closeDuringACommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("fault");
        QTest::newRow("read waiting for its answer") << "Verbindung_Button" << "delay";
        QTest::newRow("read of an endless stream") << "Verbindung_Button" << "endless";
        QTest::newRow("write waiting for its read") << "Write_Button" << "delay";
    }
    void closeDuringACommand()
    {
        QFETCH(QString, command);
        QFETCH(QString, fault);
        TForm1 *form = Form("[Data]\r\nPort=COM3\r\n");
        ShowForm();
        PickItem("Comport_Box", 1);
        SetFields(WriteFields());
        bool closedAtOnce = true;
        QObject context;
        const auto closeNow = [&] { closedAtOnce = form->close(); };
        Meter().faults().answerDelayMs = fault == "delay" ? 100 : 0;
        Meter().faults().endlessStream = fault == "endless";
        connect(&Meter(), &sim::MeterSimulator::telegramReceived, &context, [&](const QByteArray &t) {
            if (t != mbus::BuildSndNke(254))
                closeNow();
        });
        QSignalSpy released(&Meter(), &sim::MeterSimulator::masterDisconnected);
        Click(qPrintable(command));
        QVERIFY(!closedAtOnce);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Received().size(), 1);
        QCOMPARE(LogLines().first(), OpenedLine(2));  // the port picked
        // ... the read ended at once, with no second try ...
        QCOMPARE(LastLogLines(5), QStringList({"TX-Puffer:", "10 7B FE 79 16 ", "RX-Puffer:", "",
                                               "Versuch 1: abgebrochen"}));
        QVERIFY(Progress()->value() < 100);
        // ... and then the window closed.
        QVERIFY(!form->isVisible());
        QVERIFY(!form->MB_Sio);
        QVERIFY(released.wait());
        QCOMPARE(IniFile(IniPath()).ReadString("Data", "Port", QString()), QString("COM2"));
    }

    // A byte that comes in while no exchange waits, with a click or a close
    // already queued behind it: the receive handler lets no event run, so
    // the read starts after it (its answers would otherwise never be
    // delivered), and the close releases the link controller after it (not
    // from under it: the sanitizer build checks).
    void strayByteAtIdle_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("then a click on Lesen") << false;
        QTest::newRow("then a close") << true;
    }
    void strayByteAtIdle()
    {
        QFETCH(bool, close);
        TForm1 *form = Form();
        ShowForm();
        Click("Verbindung_Button");
        QCOMPARE(Progress()->value(), 100);
        Memo()->clear();

        bool done = false;
        bool posted = false;
        QObject context;
        // The test wraps the link's receive handler to act inside it; the
        // window itself only reads the link.
        LinkController *link = const_cast<LinkController *>(form->MB_Sio);
        const RxCharEvent handler = link->OnRxChar;
        link->OnRxChar = [&, handler](QObject *sender, int count) {
            if (!std::exchange(posted, true))
                QMetaObject::invokeMethod(&context, [&] {
                    if (close)
                        form->close();
                    else
                        Click("Verbindung_Button");
                    done = true;
                }, Qt::QueuedConnection);
            handler(sender, count);
        };
        Meter().sendNoise(Hex("00"));
        QTRY_VERIFY(done);
        QVERIFY(m_messages.isEmpty());
        if (close) {
            QVERIFY(!form->isVisible());
            QVERIFY(!form->MB_Sio);
        } else {
            QCOMPARE(Progress()->value(), 100);
            QCOMPARE(LogLines(), QStringList({"TX-Puffer:", "10 5B FE 59 16 ", "RX-Puffer:",
                                              SpacedHex(Meter().sent().last())}));
        }
    }

    // The port cannot change under a running exchange: refused like a second
    // command, the box shows the port in use, the read ends normally.
    void portChangeWhileReading()
    {
        TForm1 *form = Form();
        ShowForm();
        Meter().faults().answerDelayMs = 100;
        QObject context;
        connect(&Meter(), &sim::MeterSimulator::telegramReceived, &context, [&](const QByteArray &t) {
            if (t != mbus::BuildSndNke(254))
                PickItem("Comport_Box", 3);
        });
        Click("Verbindung_Button");
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Progress()->value(), 100);
        QCOMPARE(Control<QComboBox>("Comport_Box")->currentText(), QString("COM2"));
        QCOMPARE(form->MB_Sio->DeviceName(), QString("COM2"));
        QCOMPARE(LastLogLines(4), QStringList({"TX-Puffer:", "10 7B FE 79 16 ", "RX-Puffer:",
                                               SpacedHex(Meter().sent().last())}));
    }

    // A meter that keeps its frame count bit, read, written and read again
    // from three windows one after the other, as from three program runs:
    // the link reset at each start makes every write count.
    void strictMeterAcrossWindows()
    {
        Meter().state().strictFcb = true;
        Form();
        Click("Verbindung_Button");
        CompareFields({"ID_MaskEdit=12345678"});
        Form();
        SetFields(WriteFields());
        Edit("ID_MaskEdit")->SetText("87654321");
        Click("Write_Button");
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(Meter().state().id, 0x87654321u);
        Form();
        Click("Verbindung_Button");
        QVERIFY(m_messages.isEmpty());
        CompareFields({"ID_MaskEdit=87654321"});
    }
};

int main(int argc, char *argv[])
{
    // Every pause, time-out and paced answer on the virtual clock.
    QCoreApplication::setEventDispatcher(new VirtualClockGuiDispatcher);
    TQzrApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    TestCommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app_commands.moc"
