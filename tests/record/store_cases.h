/*
 * Runs one set of Qt Test cases against a record store through its public calls, so that different
 * databases are held to the same answers. Each case gets a location from NewLocation, opens a
 * store there, writes entries built by Sample and compares what the store gives back. Entries go
 * in by Begin and then Complete, or by Add alone, and come out by Find. Series IDs need UseSeries
 * first, then ReserveSeriesId, and SetSeriesIdState once the outcome is known. Calls that fail
 * give an empty or false result, with the reason in LastError.
 */
#pragma once
// The store's cases that hold for every database the record lives in: a
// change in its two steps and a read in one, and the filters of a query.
// A test program derives and says where a fresh, empty store lives (an
// SQLite file, a PostgreSQL database); its own cases follow these.
// A fresh store for each case keeps the cases apart.

#include "record.h"
#include "store.h"

#include <QObject>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

namespace store_cases {

using namespace record;

// The trailing Z in the literals makes the time UTC, whatever the zone of the machine. Text that
// does not parse gives an invalid QDateTime and no error, so a mistyped literal shows up later, in
// a comparison.
inline QDateTime At(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

// Gives a finished, successful entry with its details filled in; a case changes just the fields it
// is about. The store's ID is left unset, so a case that compares whole entries has to copy it in
// first.
inline Entry Sample(const QString &operation, const QString &id, const QString &start)
{
    Entry e;
    e.start = At(start);
    // The odd 420 ms make a store that cuts times to whole seconds fail the comparison of whole
    // entries.
    e.end = e.start.addMSecs(420);
    e.context = Context{QStringLiteral("pruefplatz-3"), QStringLiteral("techniker"), QStringLiteral("1.1"),
                        QStringLiteral("abc1234"), QStringLiteral("normal")};
    e.port = QStringLiteral("COM2");
    e.device = QStringLiteral("tcp://127.0.0.1:5025");
    e.baud = 2400;
    e.address = QStringLiteral("5");
    e.meterId = id;
    e.manufacturer = QStringLiteral("QZR");
    e.meterVersion = QStringLiteral("01");
    e.medium = QStringLiteral("Elektrizität");
    e.operation = operation;
    e.parameters = QStringLiteral("PAdr=7");
    e.outcome = Outcome::Ok;
    e.values = {Value{QStringLiteral("Primäradresse"), QStringLiteral("5"), QStringLiteral("7"),
                      QStringLiteral("7")}};
    // One exchange with a reply and one without, where the note takes the reply's place. filters()
    // counts on there being two.
    e.telegrams = {Telegram{QByteArray::fromHex("105b055f16"), QByteArray::fromHex("e5"), QString()},
                   Telegram{QByteArray::fromHex("105b055f16"), QByteArray(), QStringLiteral("Versuch 1: keine Antwort")}};
    return e;
}

// A derived class has to supply NewLocation. The filters case runs once per data row and asks for
// the same name each time, so the name alone must not decide the location: a store left over from
// the row before would add its entries to the results.
class StoreCases : public QObject {
    Q_OBJECT
protected:
    // The location of a fresh, empty store; `name` is a plain word.
    virtual QString NewLocation(const QString &name) = 0;

private slots:
    // Begin leaves an entry whose outcome is unknown and which has no end;
    // Complete replaces it whole; Add stores a read in one step.
    void changeInTwoStepsReadInOne()
    {
        QString error;
        // Open has no store to ask for LastError when it fails, so its reason comes back through
        // the extra argument.
        const auto store = Store::Open(NewLocation(QStringLiteral("zwei_schritte")), &error);
        QVERIFY2(store, qPrintable(error));

        // Before the exchange neither the meter's ID nor values or telegrams are known, so the
        // entry starts without them.
        Entry started = Sample(QStringLiteral("schreiben"), QString(), QStringLiteral("2026-12-16T01:00:00.000Z"));
        started.values.clear();
        started.telegrams.clear();
        const std::optional<qint64> id = store->Begin(started);
        QVERIFY2(id, qPrintable(store->LastError()));
        auto found = store->Find({});
        QVERIFY(found);
        QCOMPARE(found->size(), 1);
        // Sample set the outcome to Ok and gave an end, so Begin must not take these two from the
        // entry handed to it. A program that dies between the steps thus leaves a visible open
        // entry.
        QCOMPARE(found->first().outcome, Outcome::Unknown);
        QVERIFY(!found->first().end.isValid());

        Entry done = Sample(QStringLiteral("schreiben"), QStringLiteral("12345678"), QStringLiteral("2026-12-16T01:00:00.000Z"));
        QVERIFY2(store->Complete(*id, done), qPrintable(store->LastError()));
        const Entry read = Sample(QStringLiteral("lesen"), QStringLiteral("12345678"), QStringLiteral("2026-12-16T01:00:05.000Z"));
        QVERIFY2(store->Add(read), qPrintable(store->LastError()));

        found = store->Find({});
        QVERIFY(found);
        QCOMPARE(found->size(), 2);
        // The comparison covers the store's ID as well, which Sample cannot know.
        done.id = *id;
        // Find gives the earlier start first: 01:00:00 before 01:00:05. The comparison also shows
        // that Complete filled in the meter ID that Begin had stored empty.
        QCOMPARE(found->at(0), done);
        QCOMPARE(found->at(1).operation, QStringLiteral("lesen"));
        QCOMPARE(found->at(1).telegrams, read.telegrams);
        // Completed once more (a repeated completion): still one set of details.
        QVERIFY(store->Complete(*id, done));
        // Sample carries one value; a Complete that added details without removing the old ones
        // would give two here.
        QCOMPARE(store->Find({})->at(0).values.size(), 1);
        // For an ID that Begin did not hand out, Complete has to report failure instead of passing
        // silently.
        QVERIFY(!store->Complete(*id + 100, done));
    }

    // Any character a meter or a user may give comes back as it was: NUL,
    // line breaks, escape sequences, C1 controls, and the store's own
    // escape character alone, doubled and before a '0'.
    void everyCharacterKept()
    {
        QString error;
        const auto store = Store::Open(NewLocation(QStringLiteral("zeichen")), &error);
        QVERIFY2(store, qPrintable(error));
        const QChar nul(0);
        // U+FDD0 is a Unicode noncharacter, kept for internal use, so ordinary text should not
        // contain it. The case uses it as plain data all the same.
        const QChar escape(0xFDD0);
        // The escape followed by "0" and the doubled escape are two characters each here, and must
        // come back as two, not be folded into one or turned into NUL.
        const QString odd = QStringLiteral("A") + nul + QStringLiteral("\r\n\x1B[2J\\") + QChar(0x85) + escape
                            + QStringLiteral("0") + escape + escape + nul + QStringLiteral("0Ü") + escape;
        Entry e = Sample(QStringLiteral("lesen"), QStringLiteral("1234") + nul, QStringLiteral("2026-12-16T01:00:00.000Z"));
        e.manufacturer = odd;
        e.message = odd;
        e.parameters = odd;
        e.values = {Value{odd, odd, odd, odd}};
        // The explicit length keeps both bytes; without it QByteArray would stop at the leading
        // NUL and the request would be empty.
        e.telegrams = {Telegram{QByteArray("\x00\x68", 2), QByteArray(1, '\0'), odd}};
        const std::optional<qint64> id = store->Add(e);
        QVERIFY2(id, qPrintable(store->LastError()));
        e.id = *id;
        Filter byId;
        // The ID ends in NUL, so the search finds the entry only if the filter's text is treated
        // the same way as the stored text.
        byId.meterId = e.meterId;
        const auto found = store->Find(byId);
        QVERIFY2(found, qPrintable(store->LastError()));
        QCOMPARE(found->size(), 1);
        QCOMPARE(found->first(), e);
    }

    // The rows refer to the four entries that filters() adds, starting at 01:00, 01:30, 02:00 and
    // 02:30. Expected operations stand in order of start, and a limit of 0 means no limit.
    void filters_data()
    {
        QTest::addColumn<Filter>("filter");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<int>("limit");
        // Starts from an empty filter and lets the row set its own fields, so that the others stay
        // unset and restrict nothing.
        const auto filter = [](auto set) {
            Filter f;
            set(f);
            return f;
        };
        QTest::newRow("alle") << Filter{} << QStringList{"lesen", "schreiben", "reset", "lesen"} << 0;
        // The limit keeps the newest entries but does not turn the order round: 02:00 comes before
        // 02:30.
        QTest::newRow("neueste zwei") << Filter{} << QStringList{"reset", "lesen"} << 2;
        QTest::newRow("ID") << filter([](Filter &f) { f.meterId = "87654321"; }) << QStringList{"reset"} << 0;
        QTest::newRow("Adresse") << filter([](Filter &f) { f.address = "9"; }) << QStringList{"lesen"} << 0;
        QTest::newRow("Vorgang") << filter([](Filter &f) { f.operation = "lesen"; })
                                 << QStringList{"lesen", "lesen"} << 0;
        QTest::newRow("Ergebnis") << filter([](Filter &f) { f.outcome = Outcome::Failed; })
                                  << QStringList{"schreiben"} << 0;
        // The lower bound is inclusive: reset starts at exactly 02:00 and is found.
        QTest::newRow("ab") << filter([](Filter &f) { f.from = At("2026-12-16T02:00:00.000Z"); })
                            << QStringList{"reset", "lesen"} << 0;
        // The upper bound is inclusive as well, so the same entry is found from this side too.
        QTest::newRow("bis") << filter([](Filter &f) { f.to = At("2026-12-16T02:00:00.000Z"); })
                             << QStringList{"lesen", "schreiben", "reset"} << 0;
        // Conditions are joined by "and": the window holds the entries of 01:30, 02:00 and 02:30,
        // and of these just the last is a "lesen"; the one of 01:00 lies outside.
        QTest::newRow("Zeitraum und Vorgang") << filter([](Filter &f) {
            f.from = At("2026-12-16T01:30:00.000Z");
            f.to = At("2026-12-16T03:00:00.000Z");
            f.operation = "lesen";
        }) << QStringList{"lesen"} << 0;
        // No match is an empty list, not a failure; filters() checks the result itself before its
        // contents.
        QTest::newRow("nichts") << filter([](Filter &f) { f.meterId = "00000000"; }) << QStringList{} << 0;
    }
    void filters()
    {
        QFETCH(Filter, filter);
        QFETCH(QStringList, operations);
        QFETCH(int, limit);
        QString error;
        const auto store = Store::Open(NewLocation(QStringLiteral("filter")), &error);
        QVERIFY2(store, qPrintable(error));
        // QVERIFY2 returns from the lambda, not from the test: a failed Add is recorded, and the
        // case runs on to the query.
        const auto add = [&](const QString &op, const QString &id, const QString &address, const QString &start,
                             Outcome outcome) {
            Entry e = Sample(op, id, start);
            e.address = address;
            e.outcome = outcome;
            QVERIFY2(store->Add(e), qPrintable(store->LastError()));
        };
        add("lesen", "12345678", "5", "2026-12-16T01:00:00.000Z", Outcome::Ok);
        add("schreiben", "12345678", "5", "2026-12-16T01:30:00.000Z", Outcome::Failed);
        add("reset", "87654321", "6", "2026-12-16T02:00:00.000Z", Outcome::Ok);
        add("lesen", "12345678", "9", "2026-12-16T02:30:00.000Z", Outcome::Ok);

        const auto found = store->Find(filter, limit);
        QVERIFY2(found, qPrintable(store->LastError()));
        QStringList got;
        for (const Entry &e : *found) {
            got << e.operation;
            // Details come with each entry kept, and only with it.
            QCOMPARE(e.telegrams.size(), 2);
        }
        QCOMPARE(got, operations);
    }

    // A series hands out its IDs in order, each once, whatever became of
    // the meter: a failed or unknown one is listed for review, never handed
    // out again; the last one taken, none is left.
    void seriesIdsEachOnce()
    {
        QString error;
        const auto store = Store::Open(NewLocation(QStringLiteral("serie")), &error);
        QVERIFY2(store, qPrintable(error));
        const QString series = QStringLiteral("Los 7");
        // Nothing has set up the series yet. Looking up an ID finds nothing, and a query for its
        // entries must still succeed.
        QVERIFY(!store->FindSeriesId(series, QStringLiteral("27000001")));
        Filter ofSeries;
        ofSeries.series = series;
        QVERIFY2(store->Find(ofSeries), qPrintable(store->LastError()));
        // Both ends belong to the series, so it holds four IDs, one for each outcome in the loop
        // below.
        QVERIFY2(store->UseSeries({series, 27000001, 27000004}), qPrintable(store->LastError()));

        QStringList ids;
        for (const Outcome ended : {Outcome::Ok, Outcome::Failed, Outcome::Unknown, Outcome::Ok}) {
            // The entry begins without a meter ID, because the ID is reserved against the entry
            // and so comes after it.
            const Entry step = Sample(QStringLiteral("schreiben"), QString(), QStringLiteral("2026-12-18T07:00:00.000Z"));
            const std::optional<qint64> entry = store->Begin(step);
            QVERIFY2(entry, qPrintable(store->LastError()));
            const std::optional<QString> id = store->ReserveSeriesId(series, *entry, QStringLiteral("band-2"));
            QVERIFY2(id, qPrintable(store->LastError()));
            ids << *id;
            // For Unknown no state is set, as when a station stops halfway. The reservation alone
            // must then count as unknown.
            if (ended != Outcome::Unknown)
                QVERIFY2(store->SetSeriesIdState(series, *id, ended), qPrintable(store->LastError()));
        }
        QCOMPARE(ids, QStringList({"27000001", "27000002", "27000003", "27000004"}));
        // The four IDs are used up, so the fifth request fails, though two of them did not end
        // well.
        QVERIFY(!store->ReserveSeriesId(series, 0, QStringLiteral("band-2")));
        QVERIFY2(store->LastError().contains(QStringLiteral("keine freie ID")), qPrintable(store->LastError()));

        const auto programmed = store->FindSeriesId(series, QStringLiteral("27000001"));
        QVERIFY(programmed);
        QCOMPARE(programmed->state, Outcome::Ok);
        QCOMPARE(programmed->station, QStringLiteral("band-2"));
        const auto state = store->StateOfSeries(series);
        // Two Ok, one failed and one unknown use up the four IDs. The review list holds the last
        // two kinds in order of ID.
        QVERIFY2(state, qPrintable(store->LastError()));
        QCOMPARE(state->programmed, 2);
        QCOMPARE(state->failed, 1);
        QCOMPARE(state->unknown, 1);
        QCOMPARE(state->left, 0u);
        QCOMPARE(state->review.size(), 2);
        QCOMPARE(state->review.at(0).id, QStringLiteral("27000002"));
        QCOMPARE(state->review.at(0).state, Outcome::Failed);
        QCOMPARE(state->review.at(1).id, QStringLiteral("27000003"));

        // The steps are the series' entries; other entries are not.
        QVERIFY(store->Add(Sample(QStringLiteral("lesen"), QStringLiteral("27000001"),
                                  QStringLiteral("2026-12-18T07:01:00.000Z"))));
        // This read is tied to the series afterwards, while the one before it is not, though both
        // name the same meter.
        const std::optional<qint64> skipped =
            store->Add(Sample(QStringLiteral("lesen"), QStringLiteral("27000001"), QStringLiteral("2026-12-18T07:02:00.000Z")));
        QVERIFY(skipped);
        QVERIFY2(store->TieToSeries(*skipped, series), qPrintable(store->LastError()));
        const auto listed = store->Find(ofSeries);
        QVERIFY2(listed, qPrintable(store->LastError()));
        // Four steps plus the tied read make five. The read of 07:01 has an ID from the range but
        // is left out: the tie decides, not the meter ID.
        QCOMPARE(listed->size(), 5);
        QCOMPARE(listed->last().id, *skipped);

        // The same name with other IDs is another series: refused.
        QVERIFY(!store->UseSeries({series, 27000001, 27000100}));
        // The refusal has to name the end of the range already stored.
        QVERIFY2(store->LastError().contains(QStringLiteral("27000004")), qPrintable(store->LastError()));
        // Asking again with the same range succeeds even with the series used up, so a program may
        // call UseSeries whenever it starts.
        QVERIFY2(store->UseSeries({series, 27000001, 27000004}), qPrintable(store->LastError()));
    }

    // Two stations reserving from one series at once, each with a store of
    // its own: every ID once, none skipped.
    void seriesStationsAtOnce()
    {
        // Two stations take 50 of the 100 IDs, so running out cannot be the cause of a failure.
        constexpr int kEach = 25;
        const QString location = NewLocation(QStringLiteral("serie_zwei"));
        const QString series = QStringLiteral("Band");
        {
            // The block closes this store before the stations open theirs.
            QString error;
            const auto store = Store::Open(location, &error);
            QVERIFY2(store, qPrintable(error));
            QVERIFY2(store->UseSeries({series, 31000001, 31000100}), qPrintable(store->LastError()));
        }
        // Each thread writes to its own slot, and the test reads them after both threads have
        // ended, so no lock is needed.
        QStringList taken[2];
        QString failures[2];
        std::vector<std::unique_ptr<QThread>> stations;
        for (int s = 0; s < 2; ++s)
            stations.emplace_back(QThread::create([&, s] {
                QString error;
                const auto store = Store::Open(location, &error);
                if (!store) {
                    // The reason is kept for the test's own thread to check; a QVERIFY here would
                    // leave just the lambda.
                    failures[s] = error;
                    return;
                }
                for (int i = 0; i < kEach; ++i) {
                    const auto id = store->ReserveSeriesId(series, 0, QStringLiteral("station-%1").arg(s));
                    if (!id) {
                        failures[s] = store->LastError();
                        return;
                    }
                    taken[s] << *id;
                }
            }));
        for (auto &station : stations)
            station->start();
        // The threads use local variables by reference, so they have to end before the test goes
        // on; one that hangs fails the test after 60 s.
        for (auto &station : stations)
            QVERIFY(station->wait(60000));
        QVERIFY2(failures[0].isEmpty() && failures[1].isEmpty(), qPrintable(failures[0] + failures[1]));
        QStringList all = taken[0] + taken[1];
        // Which station gets which ID is left to chance, so the lists are merged and sorted. The
        // IDs have eight digits each, which makes text order the order of numbers.
        all.sort();
        QCOMPARE(all.size(), 2 * kEach);
        // The sorted IDs must run from 31000001 to 31000050 without a break: one handed out twice
        // or skipped would shift those after it.
        for (int i = 0; i < all.size(); ++i)
            QCOMPARE(all.at(i), SeriesIdText(31000001 + quint32(i)));
    }
};

} // namespace store_cases
