// A series profile's checks: each section's keys in their forms, the write
// command's rules over the values, the defaults, and what a meter is
// written from it.

#include "series_profile.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const QDateTime kNow(QDate(2026, 12, 18), QTime(9, 30));

const QByteArray kGood = "[Serie]\nName=Los 27\nIDs=27000001-27000500\nAdresse=1\n"
                         "[Werte]\nmanufacturer=QZR\nfabrication-date=now\nclock=now\n"
                         "next-due=01.01.28_00:00\nimport-energy=0\nrated-current=A1\n";

} // namespace

class TestSeriesProfile : public QObject {
    Q_OBJECT
private slots:
    // A good profile: its range, address, values in the write table's
    // order and the label's default size.
    void goodProfile()
    {
        QString error;
        const auto p = session::ParseSeriesProfile(kGood, QStringLiteral("los27.ini"), config::WriteAccess::Default(),
                                                   kNow, &error);
        QVERIFY2(p, qPrintable(error));
        QCOMPARE(p->range.name, QStringLiteral("Los 27"));
        QCOMPARE(p->range.first, 27000001u);
        QCOMPARE(p->range.last, 27000500u);
        QCOMPARE(p->primaryAddress, std::optional<int>(1));
        QCOMPARE(p->labelMm, QSizeF(62, 29));
        QVERIFY(p->NeedsFactoryMode());

        // What a meter gets: its ID as BCD digits, the address, "now" at
        // the moment of its write.
        const QDateTime later = kNow.addDays(1).addSecs(3600);
        const meter::WriteInput in = p->WriteInputFor(27000042, later);
        QCOMPARE(in.id.value, std::optional<uint32_t>(0x27000042));
        QCOMPARE(in.primaryAddress.value, std::optional<int>(1));
        QCOMPARE(in.clock.value, std::optional(meter::DateTimeParts{30, 10, 19, 12, 26}));
        QCOMPARE(in.fabricationDate.value, std::optional(meter::DateTimeParts{0, 0, 19, 12, 26}));
        QCOMPARE(in.importEnergy.value, std::optional<int64_t>(0));
        QCOMPARE(in.ratedCurrent.value, std::optional(meter::RatedCurrent::A1));
        QVERIFY(!in.exportEnergy.enabled);
    }

    // Every refusal names the file and what is wrong, before anything is
    // sent.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("message");
        const QByteArray series = "[Serie]\nName=S\nIDs=10000000-10000009\n";
        QTest::newRow("no name") << QByteArray("[Serie]\nIDs=10000000-10000009\n[Werte]\nclock=now\n")
                                 << "[Serie] Name= fehlt";
        QTest::newRow("no IDs") << QByteArray("[Serie]\nName=S\n[Werte]\nclock=now\n") << "[Serie] IDs= fehlt";
        QTest::newRow("IDs of 7 digits") << QByteArray("[Serie]\nName=S\nIDs=1000000-1000009\n[Werte]\nclock=now\n")
                                         << "[Serie] IDs=1000000-1000009 ungültig";
        QTest::newRow("IDs backwards") << QByteArray("[Serie]\nName=S\nIDs=10000009-10000000\n[Werte]\nclock=now\n")
                                       << "ungültig (erlaubt erste-letzte";
        QTest::newRow("address 251") << series + "Adresse=251\n[Werte]\nclock=now\n" << "[Serie] Adresse=251 ungültig";
        QTest::newRow("unknown key") << series + "[Werte]\nclok=now\n" << "[Werte] clok ist kein Wert";
        QTest::newRow("id given") << series + "[Werte]\nid=12345678\n" << "[Werte] id vergibt die Serie";
        QTest::newRow("address given") << series + "[Werte]\nprimary-address=3\n"
                                       << "[Werte] primary-address vergibt die Serie";
        QTest::newRow("clock malformed") << series + "[Werte]\nclock=1.1.27\n"
                                         << "[Werte] clock=1.1.27 ungültig (erlaubt TT.MM.JJ_hh:mm oder now)";
        QTest::newRow("choice unknown") << series + "[Werte]\nrated-current=A4\n"
                                        << "[Werte] rated-current=A4 ungültig (erlaubt A1, A2, A3)";
        QTest::newRow("manufacturer digits") << series + "[Werte]\nmanufacturer=Q2R\n" << "manufacturer=Q2R ungültig";
        // The forms hold, the meter's rules do not: the write's own message.
        QTest::newRow("date that does not exist") << series + "[Werte]\nnext-due=31.02.27_00:00\n"
                                                  << "Stichtag";
        QTest::newRow("energy above A2's bound") << series + "[Werte]\nrated-current=A2\nimport-energy=500000\n"
                                                 << "Bezugsenergie nicht gesetzt oder zu gross!";
        QTest::newRow("nothing to write") << series + "[Werte]\n" << "[Werte] nennt keinen Wert";
        QTest::newRow("label too small") << series + "[Werte]\nclock=now\n[Etikett]\nBreite=5\n"
                                         << "[Etikett] Breite=5 ungültig (erlaubt 10 bis 300 mm)";
    }
    void refusals()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, message);
        QString error;
        QVERIFY(!session::ParseSeriesProfile(profile, QStringLiteral("p.ini"), config::WriteAccess::Default(), kNow,
                                             &error));
        QVERIFY2(error.startsWith(QStringLiteral("Serienprofil p.ini: ")) && error.contains(message),
                 qPrintable(error));
    }

    // Factory values behind a malformed write-access value are refused as
    // a write is; a profile of plain values needs neither.
    void factoryValues()
    {
        const config::WriteAccess broken = config::WriteAccess::FromText(QStringLiteral("XYZ"), QStringLiteral("in"));
        QString error;
        QVERIFY(!session::ParseSeriesProfile(kGood, QStringLiteral("p.ini"), broken, kNow, &error));
        QVERIFY2(error.contains(QStringLiteral("XYZ")), qPrintable(error));
        const QByteArray plain = "[Serie]\nName=S\nIDs=10000000-10000009\n[Werte]\nclock=now\n[Etikett]\nBreite=100,5\nHoehe=50\n";
        const auto p = session::ParseSeriesProfile(plain, QStringLiteral("p.ini"), broken, kNow, &error);
        QVERIFY2(p, qPrintable(error));
        QVERIFY(!p->NeedsFactoryMode());
        QCOMPARE(p->labelMm, QSizeF(100.5, 50));
    }

    void fromFile()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!session::LoadSeriesProfile(dir.filePath(QStringLiteral("fehlt.ini")), config::WriteAccess::Default(),
                                            kNow, &error));
        QVERIFY(error.contains(QStringLiteral("nicht lesbar")));
        QFile file(dir.filePath(QStringLiteral("los.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kGood);
        file.close();
        QVERIFY(session::LoadSeriesProfile(file.fileName(), config::WriteAccess::Default(), kNow, &error));
    }
};

QTEST_GUILESS_MAIN(TestSeriesProfile)
#include "tst_series_profile.moc"
