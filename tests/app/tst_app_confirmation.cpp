// The question before a change to a meter: which values a write changes,
// and the box that asks (focus on "Abbrechen", Enter writes, Esc cancels).

#include "confirmation.h"
#include "messages.h"
#include "write_fields.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(confirm::Values)

class TestConfirmation : public QObject {
    Q_OBJECT

    static confirm::Values Held()
    {
        confirm::Values v;
        v.primaryAddress = "1";
        v.id = "12345678";
        v.importEnergy = "12.345 kWh";
        v.exportEnergy = "0.000 kWh";
        v.manufacturer = "QZR";
        v.ratedCurrent = "A3";
        v.inputVoltage = "U7";
        v.deviceType = "K2250";
        return v;
    }

private slots:
    void changes_data()
    {
        QTest::addColumn<confirm::Values>("written");
        QTest::addColumn<QStringList>("expected");  // "label: old -> new"
        confirm::Values same;
        same.primaryAddress = "1";
        same.id = "12345678";
        QTest::newRow("address and ID as held: nothing to ask") << same << QStringList{};
        confirm::Values moved = same;
        moved.primaryAddress = "7";
        moved.id = "00000777";
        QTest::newRow("address and ID") << moved
                                        << QStringList{"Primäradresse: 1 -> 7", "ID/Sek.-Adr.: 12345678 -> 00000777"};
        confirm::Values factory = same;
        factory.importEnergy = "1234.500 kWh";
        factory.exportEnergy = "0.000 kWh";
        factory.manufacturer = "ABC";
        factory.ratedCurrent = "A1";
        factory.inputVoltage = "U7";
        factory.deviceType = "K2270";
        QTest::newRow("factory values: only those that differ")
            << factory
            << QStringList{"Energie (Bezug): 12.345 kWh -> 1234.500 kWh", "Hersteller: QZR -> ABC",
                           "Nennstrom: A3 -> A1", "Gerätetyp: K2250 -> K2270"};
    }
    void changes()
    {
        QFETCH(confirm::Values, written);
        QFETCH(QStringList, expected);
        QStringList lines;
        for (const confirm::Change &c : confirm::Changes(Held(), written))
            lines << c.label + ": " + c.before + " -> " + c.after;
        QCOMPARE(lines, expected);
    }

    // What the window's fields give: disabled fields are not written, the
    // energy in the field's notation, the ID with its leading zeros.
    void writtenValues()
    {
        fields::WriteFields in;
        in.pAdr = {" 17", true};
        in.id = {"    4711", true};
        in.aeb = {"  1234.5  ", true};
        in.aea = {"     9.000", false};
        in.hersteller = {"FFF", true};
        in.herstellerPlaceholder = true;  // untouched placeholder of a read: not written
        in.ns = {true, 0};
        const confirm::Values v = confirm::WrittenValues(fields::WriteInputFrom(in));
        QCOMPARE(v.primaryAddress, QString("17"));
        QCOMPARE(v.id, QString("00004711"));
        QCOMPARE(v.importEnergy, QString("1234.500 kWh"));
        QVERIFY(v.exportEnergy.isEmpty());
        QVERIFY(v.manufacturer.isEmpty());
        QCOMPARE(v.ratedCurrent, QString("A1"));
        QVERIFY(v.inputVoltage.isEmpty());
    }

    void writeQuestionNamesTheTarget()
    {
        const QString text = confirm::WriteQuestion(254, "12345678", {{"Primäradresse", "1", "7"}});
        QCOMPARE(text, QString("Zähler an M-Bus Adresse 254, ID 12345678:\r\nPrimäradresse: 1 -> 7\r\n\r\n"
                               "Diese Werte schreiben?"));
    }

    // The real box, driven by the keys.
    void box_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("written");
        QTest::newRow("Enter writes") << int(Qt::Key_Return) << true;
        QTest::newRow("keypad Enter writes") << int(Qt::Key_Enter) << true;
        QTest::newRow("Esc cancels") << int(Qt::Key_Escape) << false;
        QTest::newRow("Space on the focused Abbrechen cancels") << int(Qt::Key_Space) << false;
    }
    void box()
    {
        QFETCH(int, key);
        QFETCH(bool, written);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto focused = [] {
            auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
            return button ? button->text() : QString();
        };
        bool asked = false;
        QTimer::singleShot(0, &window, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            QTRY_COMPARE(focused(), QString("Abbrechen"));
            asked = true;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        });
        QCOMPARE(Confirm("Zähler an M-Bus Adresse 254", "Schreiben bestätigen"), written);
        QVERIFY(asked);
    }
};

QTEST_MAIN(TestConfirmation)
#include "tst_app_confirmation.moc"
