// Secondary addresses: parsing, selection telegram, the match rule with
// wildcards, and the tree search against a small model of a bus of meters.
#include "secondary_address.h"

#include "../bus_kinds.h"

#include <QtTest>
#include <algorithm>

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

// Runs the search to its end over the model bus. Every selection keeps
// what the start mask fixes (ID digits, manufacturer, version, medium).
SecondaryTreeSearch Search(const QList<ModelMeter> &bus, const SecondaryAddress &start = {})
{
    SecondaryTreeSearch s(start);
    for (int guard = 0; !s.Done() && guard < 100000; ++guard) {
        const SecondaryAddress &a = s.Current();
        for (int i = 0; i < 8; ++i)
            if (start.id[i] != u'F' && a.id[i] != start.id[i])
                qFatal("selection %s leaves the start mask %s", qPrintable(a.Text()), qPrintable(start.Text()));
        if (a.manufacturer != start.manufacturer || a.version != start.version || a.medium != start.medium)
            qFatal("selection %s leaves the start mask %s", qPrintable(a.Text()), qPrintable(start.Text()));
        QString id;
        const SelectionOutcome o = Select(bus, a, id);
        s.Report(o, o == SelectionOutcome::Single ? id : QString());
    }
    return s;
}

QStringList Sorted(QStringList ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The selections the most-significant-first search needs for this bus.
int ExpectedTries(const QList<ModelMeter> &bus)
{
    QList<uint32_t> ids;
    for (const ModelMeter &m : bus)
        ids.append(m.id);
    return MostSignificantFirstSelections(ids);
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

// A bus of meters with these IDs (all of one manufacturer).
QList<ModelMeter> MetersWith(const QList<uint32_t> &ids)
{
    QList<ModelMeter> bus;
    for (uint32_t id : ids)
        bus.append({0, IdDigits(id), 0x0443, 1, 7});
    return bus;
}

// Selections counted on the bus side, by a model that knows nothing of the
// search: every mask it is asked counts once.
struct CountedSearch {
    int selections = 0;
    QStringList found;
    QStringList shared;
};
CountedSearch RunCounted(const QList<ModelMeter> &bus)
{
    CountedSearch c;
    SecondaryTreeSearch s;
    for (int guard = 0; !s.Done() && guard < 100000; ++guard) {
        QString id;
        ++c.selections;
        const SelectionOutcome o = Select(bus, s.Current(), id);
        s.Report(o, o == SelectionOutcome::Single ? id : QString());
    }
    c.found = s.Found();
    c.shared = s.SharedIds();
    return c;
}

} // namespace

Q_DECLARE_METATYPE(SelectionOutcome)
Q_DECLARE_METATYPE(BusKind)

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
    void searchCost_data();
    void searchCost();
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
    const auto selection = [](bool fcb, const SecondaryAddress &a) {
        return mbus::BuildSndUd(fcb, kAddressSelected, kCiSelectSecondary, a.SelectionData()).toHex(' ');
    };
    const SecondaryAddress a = *ParseSecondaryAddress(u"1234567804430107");
    QCOMPARE(selection(true, a), QByteArray("68 0b 0b 68 73 fd 52 78 56 34 12 43 04 01 07 25 16"));
    QCOMPARE(selection(false, SecondaryAddress{}), QByteArray("68 0b 0b 68 53 fd 52 ff ff ff ff ff ff ff ff 9a 16"));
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

// All 16 meters are found, each once, with fewer telegrams than the tree
// split most significant digit first needs.
void TestSecondaryAddress::searchFindsTheRack()
{
    const SecondaryTreeSearch s = Search(kRack);
    QVERIFY(s.Done());
    QStringList expected;
    for (const ModelMeter &m : kRack)
        expected << IdText(m.id);
    QCOMPARE(s.Found().size(), 16);
    QCOMPARE(Sorted(s.Found()), Sorted(expected));
    QVERIFY(s.SharedIds().isEmpty());
    // Collisions at "", "1", "12", "123", "1234", "12345", "123456", "1234567"
    // and "9": 1 + 9 * 10 telegrams most significant digit first.
    QCOMPARE(ExpectedTries(kRack), 91);
    QCOMPARE(RunCounted(kRack).selections, s.Tries());
    QVERIFY2(s.Tries() < 91, qPrintable(QString::number(s.Tries())));
}

// A start mask narrows the search to the meters it matches.
void TestSecondaryAddress::searchNarrowed()
{
    SecondaryTreeSearch s = Search(kRack, *ParseSecondaryAddress(u"1234FFFF"));
    QCOMPARE(Sorted(s.Found()), QStringList({"12340000", "12345670", "12345671", "12345679", "12345689"}));

    // Manufacturer 0x6B5A only: wildcard ID digits are split while the fixed
    // manufacturer stays in every telegram.
    s = Search(kRack, *ParseSecondaryAddress(u"FFFFFFFF6B5AFFFF"));
    QCOMPARE(Sorted(s.Found()), QStringList({"00000001", "12345689", "22222222", "55555555", "88888888", "98765432"}));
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

// What the search costs on typical buses, against the search that splits
// the most significant wildcard digit first (counted by its own rule from
// the IDs). Random IDs give every order the same cost on average, so they
// are measured as the sum over several buses.
void TestSecondaryAddress::searchCost_data()
{
    QTest::addColumn<BusKind>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("buses");
    QTest::addColumn<double>("atMost"); // selections as a share of the most-significant-first search's
    const struct {
        const char *name;
        BusKind kind;
        int buses;
        double atMost;
    } kinds[] = {{"random", BusKind::Random, 8, 1.0}, {"batch", BusKind::Batch, 8, 1.0},
                 {"consecutive", BusKind::Consecutive, 8, 1.0}};
    for (const auto &k : kinds)
        for (int count : {16, 64, 250}) {
            // 40 % fewer on a batch of 16; a long run of consecutive IDs
            // costs up to 5 % more: the first split, made before any ID is
            // known, takes the last digit, whose ten values each hold many
            // meters.
            const double atMost = k.kind == BusKind::Batch && count == 16             ? 0.6
                : k.kind == BusKind::Consecutive && count == 250 ? 1.05
                                                                 : k.atMost;
            QTest::addRow("%s, %d meters", k.name, count) << k.kind << count << k.buses << atMost;
        }
    QTest::newRow("rack16.meters") << BusKind::Rack << 16 << 1 << 0.6;
}

void TestSecondaryAddress::searchCost()
{
    QFETCH(BusKind, kind);
    QFETCH(int, count);
    QFETCH(int, buses);
    QFETCH(double, atMost);
    int selections = 0, mostSignificantFirst = 0;
    for (int seed = 1; seed <= buses; ++seed) {
        const QList<ModelMeter> bus = MetersWith(BusIds(kind, count, seed));
        const CountedSearch c = RunCounted(bus);
        QStringList expected;
        for (const ModelMeter &m : bus)
            expected << IdText(m.id);
        QStringList found = c.found;
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        QCOMPARE(found, expected);
        QVERIFY(c.shared.isEmpty());
        selections += c.selections;
        mostSignificantFirst += ExpectedTries(bus);
    }
    qInfo("%d selections, most significant first %d: %.2f", selections, mostSignificantFirst,
          double(selections) / mostSignificantFirst);
    QVERIFY2(selections <= atMost * mostSignificantFirst,
             qPrintable(QStringLiteral("%1 selections against %2").arg(selections).arg(mostSignificantFirst)));
}

QTEST_APPLESS_MAIN(TestSecondaryAddress)
#include "tst_secondary_address.moc"
