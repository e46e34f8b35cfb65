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

class TestConfirmation : public QObject {
    Q_OBJECT

private slots:
    // Every value sent is a line: old -> new where it changes, the value
    // alone where it is sent back as held; the clock always counts as a
    // change, since the meter's own has moved on since the read.
    void question()
    {
        const QList<confirm::SentValue> values{{"Primäradresse", "1", "1", false},
                                               {"ID/Sek.-Adr.", "12345678", "00000777", true},
                                               {"Zeitpunkt", "05.03.09_13:07", "24.12.23_18:45", true}};
        QCOMPARE(confirm::WriteQuestion(254, "12345678", values),
                 QString("Zähler an M-Bus Adresse 254, ID 12345678:\r\nPrimäradresse: 1 (unverändert)\r\n"
                         "ID/Sek.-Adr.: 12345678 -> 00000777\r\nZeitpunkt: 05.03.09_13:07 -> 24.12.23_18:45\r\n\r\n"
                         "Diese Werte schreiben?"));
        QVERIFY(confirm::ChangesMeter(values));
        QVERIFY(!confirm::ChangesMeter(values.mid(0, 1)));
    }

    // A write to every meter: what each holds is unknown, so every value
    // sent is a change; the identity rows and factory values are left out.
    void broadcast()
    {
        fields::WriteFields in;
        in.texts[meter::WriteValue::PrimaryAddress] = {" 17", true};
        in.texts[meter::WriteValue::Id] = {"    4711", true};
        in.texts[meter::WriteValue::Clock] = {"24.12.23_18:45", true};
        in.texts[meter::WriteValue::NextDue] = {"01.01.30_00:00", true};
        in.texts[meter::WriteValue::ImportEnergy] = {"  1234.5  ", true};
        const meter::WriteInput toAll = meter::ForBroadcast(fields::WriteInputFrom(in)).input;
        const QList<confirm::SentValue> values = confirm::SentValues(toAll);
        QCOMPARE(values, (QList<confirm::SentValue>{{"Zeitpunkt", "?", "24.12.23_18:45", true},
                                                    {"Nächster Stichtag", "?", "01.01.30_00:00", true}}));
        QVERIFY(confirm::BroadcastWriteQuestion(values).startsWith("Alle Zähler am Bus (M-Bus Adresse 255):\r\n"));
    }

    void commandQuestions()
    {
        QCOMPARE(confirm::ResetQuestion(7), QString("Application Reset an den Zähler an M-Bus Adresse 7 senden?"));
        QVERIFY(confirm::ResetQuestion(255).contains("alle Zähler am Bus"));
        QVERIFY(confirm::RtcQuestion(7, true).contains("einschalten"));
        QVERIFY(confirm::RtcQuestion(7, false).contains("ausschalten"));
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

    // The commands' box names its own action and is answered the same way.
    void boxOfACommand()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList buttons;
        QTimer::singleShot(0, &window, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            for (const QPushButton *b : QApplication::activeModalWidget()->findChildren<QPushButton *>())
                buttons << b->text();
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
        });
        QVERIFY(Confirm("Freeze an alle Zähler am Bus senden?", "Freeze bestätigen", "Senden"));
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"Abbrechen", "Senden"}));
    }
};

QTEST_MAIN(TestConfirmation)
#include "tst_app_confirmation.moc"
