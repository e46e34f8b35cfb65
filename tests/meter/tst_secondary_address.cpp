// Secondary addresses: parsing, selection telegram, the match rule with
// wildcards, and the tree search against a small model of a bus of meters.
#include "secondary_address.h"

#include <QtTest>
#include <algorithm>
#include <set>

using namespace meter;

namespace {

struct ModelMeter {
    uint8_t primaryAddress;
    uint32_t id; // digits written in hex
    uint16_t manufacturer;
    uint8_t version;
    uint8_t medium;
};

QString IdText(uint32_t id) { return QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0')).toUpper(); }

// The bus answers a selection by how many meters take it as theirs.
SelectionOutcome Select(const QList<ModelMeter> &bus, const SecondaryAddress &a, QString &id)
{
    const QByteArray data = a.SelectionData();
    int count = 0;
    for (const ModelMeter &m : bus) {
        if (SelectionMatches(data, m.id, m.manufacturer, m.version, m.medium)) {
            ++count;
            id = IdText(m.id);
        }
    }
    return count == 0 ? SelectionOutcome::None : count == 1 ? SelectionOutcome::Single : SelectionOutcome::Collision;
}

// Runs the search to its end over the model bus.
SecondaryTreeSearch Search(const QList<ModelMeter> &bus, const SecondaryAddress &start = {})
{
    SecondaryTreeSearch s(start);
    for (int guard = 0; !s.Done() && guard < 100000; ++guard) {
        QString id;
        const SelectionOutcome o = Select(bus, s.Current(), id);
        s.Report(o, o == SelectionOutcome::Single ? id : QString());
    }
    return s;
}

// The telegrams the search needs for a set of IDs, counted independently of
// it: one for the root, ten for every ID prefix (shorter than the whole ID)
// that at least two meters share.
int ExpectedTries(const QList<ModelMeter> &bus)
{
    std::set<QString> collisions;
    for (int len = 0; len < 8; ++len)
        for (const ModelMeter &a : bus)
            for (const ModelMeter &b : bus)
                if (&a != &b && IdText(a.id).left(len) == IdText(b.id).left(len))
                    collisions.insert(IdText(a.id).left(len));
    return bus.isEmpty() ? 1 : 1 + 10 * int(collisions.size());
}

// A rack of 16 meters: two pairs sharing a primary address (0, as delivered,
// and 5), three IDs that differ only in their last digit, two in the
// second-to-last, different manufacturers, versions and media.
const QList<ModelMeter> kRack = {
    {0, 0x12345670, 0x0443, 0x01, 0x07}, {0, 0x12345671, 0x0443, 0x01, 0x07}, {1, 0x12345679, 0x0443, 0x02, 0x07},
    {2, 0x12345689, 0x6B5A, 0x01, 0x02}, {3, 0x00000001, 0x6B5A, 0x01, 0x02}, {4, 0x10000000, 0x0443, 0x01, 0x04},
    {5, 0x12340000, 0x0443, 0x01, 0x04}, {5, 0x22222222, 0x6B5A, 0x01, 0x02}, {6, 0x33333333, 0x0443, 0x03, 0x03},
    {7, 0x44444444, 0x0443, 0x01, 0x07}, {8, 0x55555555, 0x6B5A, 0x01, 0x02}, {9, 0x66666666, 0x0443, 0x01, 0x16},
    {10, 0x77777777, 0x0443, 0x01, 0x07}, {11, 0x88888888, 0x6B5A, 0x01, 0x02}, {12, 0x99999999, 0x0443, 0x01, 0x04},
    {13, 0x98765432, 0x6B5A, 0x01, 0x02},
};

} // namespace

Q_DECLARE_METATYPE(SelectionOutcome)

class TestSecondaryAddress : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void selectionTelegram();
    void matches_data();
    void matches();
    void searchFindsTheRack();
    void searchNarrowed();
    void searchEdgeCases();
};

void TestSecondaryAddress::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("data"); // selection data in hex
    QTest::addColumn<QString>("normalised");

    QTest::newRow("ID only") << "12345678" << true << QByteArray("78563412ffffffff") << "12345678FFFFFFFF";
    QTest::newRow("full") << "1234567804430107" << true << QByteArray("7856341243040107") << "1234567804430107";
    QTest::newRow("lower case, blanks around") << "  1234567804ab01ff " << true
                                               << QByteArray("78563412ab0401ff") << "1234567804AB01FF";
    QTest::newRow("ID wildcard nibbles") << "12F4FFFF" << true << QByteArray("fffff412ffffffff") << "12F4FFFFFFFFFFFF";
    QTest::newRow("all wildcards") << "FFFFFFFFFFFFFFFF" << true << QByteArray("ffffffffffffffff")
                                   << "FFFFFFFFFFFFFFFF";
    QTest::newRow("seven digits") << "1234567" << false << QByteArray() << "";
    QTest::newRow("twelve digits") << "123456780443" << false << QByteArray() << "";
    QTest::newRow("A in the ID") << "1234567A" << false << QByteArray() << "";
    QTest::newRow("A in the ID, full form") << "1234567A04430107" << false << QByteArray() << "";
    QTest::newRow("not hex after the ID") << "12345678044G0107" << false << QByteArray() << "";
    QTest::newRow("blank inside") << "1234 5678" << false << QByteArray() << "";
    QTest::newRow("empty") << "" << false << QByteArray() << "";
}

void TestSecondaryAddress::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, data);
    QFETCH(QString, normalised);
    const std::optional<SecondaryAddress> a = ParseSecondaryAddress(text);
    QCOMPARE(a.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(a->SelectionData().toHex(), data);
    QCOMPARE(a->Text(), normalised);
    QCOMPARE(ParseSecondaryAddress(a->Text()), a);
}

void TestSecondaryAddress::selectionTelegram()
{
    // SND_UD to 253, CI 0x52, L = 8 + 3.
    const SecondaryAddress a = *ParseSecondaryAddress(u"1234567804430107");
    QCOMPARE(BuildSelection(true, a).toHex(' '), QByteArray("68 0b 0b 68 73 fd 52 78 56 34 12 43 04 01 07 25 16"));
    QCOMPARE(BuildSelection(false, SecondaryAddress{}).toHex(' '),
             QByteArray("68 0b 0b 68 53 fd 52 ff ff ff ff ff ff ff ff 9a 16"));
}

void TestSecondaryAddress::matches_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<bool>("match");
    // The meter: ID 12345678, manufacturer 0x0443, version 0x01, medium 0x07.
    QTest::newRow("exact") << "1234567804430107" << true;
    QTest::newRow("ID only") << "12345678" << true;
    QTest::newRow("wildcard digits") << "1F3F5F7F" << true;
    QTest::newRow("all wildcards") << "FFFFFFFF" << true;
    QTest::newRow("one digit differs") << "12345679" << false;
    QTest::newRow("first digit differs") << "02345678" << false;
    QTest::newRow("other manufacturer") << "123456785A6B0107" << false;
    // The manufacturer code is written most significant byte first.
    QTest::newRow("manufacturer high byte wild") << "12345678FF430107" << true;
    QTest::newRow("manufacturer low byte wild") << "1234567804FF0107" << true;
    QTest::newRow("high byte wild, low byte differs") << "12345678FF440107" << false;
    QTest::newRow("other version") << "1234567804430207" << false;
    QTest::newRow("version wild") << "123456780443FF07" << true;
    QTest::newRow("other medium") << "1234567804430102" << false;
    QTest::newRow("medium wild") << "12345678044301FF" << true;
}

void TestSecondaryAddress::matches()
{
    QFETCH(QString, selection);
    QFETCH(bool, match);
    const QByteArray data = ParseSecondaryAddress(selection)->SelectionData();
    QCOMPARE(SelectionMatches(data, 0x12345678, 0x0443, 0x01, 0x07), match);
    QVERIFY(!SelectionMatches(data.left(7), 0x12345678, 0x0443, 0x01, 0x07));
}

// All 16 meters are found, each once, with the telegrams the tree needs.
void TestSecondaryAddress::searchFindsTheRack()
{
    const SecondaryTreeSearch s = Search(kRack);
    QVERIFY(s.Done());
    QStringList expected;
    for (const ModelMeter &m : kRack)
        expected << IdText(m.id);
    QStringList found = s.Found();
    QCOMPARE(found.size(), 16);
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    QCOMPARE(found, expected);
    QVERIFY(s.SharedIds().isEmpty());
    // Ascending order: 0 is tried before 9 at every digit.
    QCOMPARE(s.Found().first(), QStringLiteral("00000001"));
    QCOMPARE(s.Found().last(), QStringLiteral("99999999"));
    // Collisions at "", "1", "12", "123", "1234", "12345", "123456", "1234567"
    // and "9": 1 + 9 * 10 telegrams.
    QCOMPARE(ExpectedTries(kRack), 91);
    QCOMPARE(s.Tries(), 91);
}

// A start mask narrows the search to the meters it matches.
void TestSecondaryAddress::searchNarrowed()
{
    SecondaryTreeSearch s = Search(kRack, *ParseSecondaryAddress(u"1234FFFF"));
    QCOMPARE(s.Found(), QStringList({"12340000", "12345670", "12345671", "12345679", "12345689"}));

    // Manufacturer 0x6B5A only: a wildcard ID digit is split while the fixed
    // manufacturer stays in every telegram.
    s = Search(kRack, *ParseSecondaryAddress(u"FFFFFFFF6B5AFFFF"));
    QCOMPARE(s.Found(), QStringList({"00000001", "12345689", "22222222", "55555555", "88888888", "98765432"}));
    QCOMPARE(s.Tries(), 1 + 10); // only the root collides: six different first digits
}

void TestSecondaryAddress::searchEdgeCases()
{
    // An empty bus: one telegram, nothing found.
    SecondaryTreeSearch s = Search({});
    QCOMPARE(s.Tries(), 1);
    QVERIFY(s.Found().isEmpty());

    // A single meter answers the first, all-wildcard selection.
    s = Search({kRack[5]});
    QCOMPARE(s.Tries(), 1);
    QCOMPARE(s.Found(), QStringList{"10000000"});

    // Two meters with the same ID collide down to the last digit and are
    // reported as sharing it; the search still ends and finds the others.
    QList<ModelMeter> bus = {kRack[0], kRack[4], {9, 0x12345670, 0x6B5A, 0x01, 0x02}};
    s = Search(bus);
    QVERIFY(s.Done());
    QCOMPARE(s.Found(), QStringList{"00000001"});
    QCOMPARE(s.SharedIds(), QStringList{"12345670"});
    QCOMPARE(s.Tries(), ExpectedTries(bus));

    // Reports after the end change nothing.
    const int tries = s.Tries();
    s.Report(SelectionOutcome::Single, QStringLiteral("11111111"));
    QCOMPARE(s.Tries(), tries);
    QCOMPARE(s.Found(), QStringList{"00000001"});
}

QTEST_APPLESS_MAIN(TestSecondaryAddress)
#include "tst_secondary_address.moc"
