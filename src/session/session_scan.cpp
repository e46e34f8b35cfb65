// Scans over primary addresses and rates, the search by secondary address,
// and the search for a meter's rate.
#include "session_internal.h"

#include "mbus_frame.h"
#include "meter_answer.h"
#include "record_names.h"
#include "write_values.h"

namespace session {

using namespace internal;

namespace {

QString HitText(const TMeterHeader &header, int baud)
{
    return QStringLiteral("ID %1, %2, Version %3, %4, %5 Baud")
        .arg(header.Id, header.Manufacturer)
        .arg(header.Version, 2, 16, QLatin1Char('0'))
        .arg(meter::MediumName(header.Medium))
        .arg(baud);
}

QList<record::Value> ScanValues(const ScanResult &r)
{
    QList<record::Value> values;
    for (const ScanHit &hit : r.meters)
        values.append({QStringLiteral("Adresse %1").arg(hit.address), HitText(hit.header, hit.baud), {}, {}});
    for (qsizetype i = 0; i < r.collisions.size(); ++i)
        values.append({QStringLiteral("Adresse %1").arg(r.collisions[i]),
                       QStringLiteral("Kollision, %1 Baud").arg(r.collisionBauds.value(i)), {}, {}});
    return values;
}

} // namespace

ScanResult MeterSession::Scan(int first, int last, int timeoutMs, const ScanObserver &observer, int tries)
{
    return Operation<ScanResult>(RecordKind::Scan, operation::kScan, QStringLiteral("%1-%2").arg(first).arg(last),
                                 QString(), [&](Recorded &record) {
                                     const ScanResult r = ScanAddresses(first, last, timeoutMs, observer, tries);
                                     record.Done(r, ScanValues(r));
                                     return r;
                                 });
}

ScanResult MeterSession::ScanAddresses(int first, int last, int timeoutMs, const ScanObserver &observer, int tries)
{
    ScanResult r;
    // One telegram per address unless more tries are asked for, waiting only
    // as long as a meter may take to start its answer, and no link reset
    // ahead of each: a REQ_UD2 changes nothing in a meter. The link's own
    // settings come back afterwards.
    const LinkSettingsKept kept(*m_link);
    m_link->SetTries(tries);
    m_link->SetResponseTimeoutOverride(timeoutMs);
    m_link->SetLinkResetAhead(false);

    for (int address = first; address <= last; ++address) {
        if (observer.asking)
            observer.asking(address, int(r.meters.size()));
        const Result outcome = Exchange(uint8_t(address), [&] { return m_link->RequestData(uint8_t(address)); });
        if (outcome.Collision()) {
            r.collisions.append(uint8_t(address));
            r.collisionBauds.append(m_link->BaudValue());
            if (observer.collision)
                observer.collision(address);
        }
        if (outcome.status == Status::Timeout)
            continue;
        if (!outcome.Ok()) {
            static_cast<Result &>(r) = outcome;
            return r;
        }
        const TMeterHeader header = meter::AnswerHeader(Answer());
        r.meters.append(ScanHit{uint8_t(address), meter::IdentityFromHeader(header), m_link->BaudValue(), header});
        if (observer.found)
            observer.found(r.meters.last(), int(r.meters.size()));
    }
    return r;
}

int MeterSession::ScanTimeoutMs(int telegramLength, int baud)
{
    if (baud <= 0)
        baud = 2400;
    // Rounded up, so that the wait is never shorter than the allowed delay.
    const auto bitTimesMs = [baud](int bits) { return (bits * 1000 + baud - 1) / baud; };
    return bitTimesMs(330) + 50 + bitTimesMs(telegramLength * 11);
}

SecondaryScanResult MeterSession::ScanSecondary(const meter::SecondaryAddress &mask, int timeoutMs,
                                                const SecondaryScanObserver &observer, int tries)
{
    return Operation<SecondaryScanResult>(
        RecordKind::Scan, operation::kSearch, mask.Text(), QString(), [&](Recorded &record) {
            const SecondaryScanResult r = SearchTree(mask, timeoutMs, observer, tries);
            const QString &primaryAddress = meter::Describe(meter::WriteValue::PrimaryAddress).label;
            QList<record::Value> values;
            for (const SecondaryHit &hit : r.meters)
                values.append({primaryAddress + QStringLiteral(" %1").arg(hit.header.PrimaryAddress),
                               HitText(hit.header, m_link->BaudValue()), {}, {}});
            for (const QString &id : r.sharedIds)
                values.append({QStringLiteral("ID %1").arg(id), QStringLiteral("mehrere Zähler"), {}, {}});
            record.Done(r, values);
            return r;
        });
}

SecondaryScanResult MeterSession::SearchTree(const meter::SecondaryAddress &mask, int timeoutMs,
                                             const SecondaryScanObserver &observer, int tries)
{
    SecondaryScanResult r;
    const LinkSettingsKept kept(*m_link);
    m_link->SetTries(tries);
    const auto timeout = [this, timeoutMs](int telegramLength) {
        m_link->SetResponseTimeoutOverride(timeoutMs > 0 ? timeoutMs
                                                         : ScanTimeoutMs(telegramLength, m_link->BaudValue()));
    };

    meter::SecondaryTreeSearch search(mask);
    // Each selection deselects every meter it does not match: after one
    // that no meter acknowledged, none is left selected.
    bool leftSelected = false;
    while (!search.Done()) {
        if (observer.selecting)
            observer.selecting(search.Current(), int(r.meters.size()));
        const SelectResult s = SelectAndVerify(search.Current(), timeout);
        r.selections += s.selectionTries;
        r.verifications += s.verificationTries;
        leftSelected = s.outcome != meter::SelectionOutcome::None || s.verificationTries > 0;
        if (!s.Ok()) {
            static_cast<Result &>(r) = s;
            return r;
        }
        const qsizetype foundBefore = search.Found().size();
        search.Report(s.outcome, s.outcome == meter::SelectionOutcome::Single ? s.read.header.Id : QString());
        // A meter that a wider selection found before is no new hit.
        if (search.Found().size() > foundBefore) {
            r.meters.append(SecondaryHit{s.read.header, s.read.answer});
            if (observer.found)
                observer.found(r.meters.last(), int(r.meters.size()));
        }
    }
    r.sharedIds = search.SharedIds();
    if (!leftSelected)
        return r;
    // No meter stays selected; its answer does not matter.
    timeout(int(mbus::BuildSndNke(meter::kAddressSelected).size()));
    static_cast<Result &>(r) =
        Exchange(meter::kAddressSelected, [&] { return m_link->SendLinkReset(meter::kAddressSelected); });
    if (r.status == Status::Timeout)
        static_cast<Result &>(r) = Result{};
    return r;
}

// --- The meter's rate ----------------------------------------------------------

bool MeterSession::CanSetBaudRate() const
{
    return MbusPort::CanSetBaudRate(m_link->ResolvePort(m_link->DeviceName()));
}

Result MeterSession::RateFixed()
{
    return Refusal(Status::RateFixed, texts::kRateFixedMessage, texts::kAbortCaption);
}

BaudSearchResult MeterSession::FindBaudRate(uint8_t address)
{
    return Operation<BaudSearchResult>(
        RecordKind::Read, operation::kRateSearch, AddressText(address), QString(), [&](Recorded &record) {
            const BaudSearchResult r = TryEachRate(address);
            record.Done(r, r.rate ? QList<record::Value>{{QStringLiteral("Baudrate"),
                                                          QString::number(BaudValue(*r.rate)), {}, {}}}
                                  : QList<record::Value>());
            return r;
        });
}

BaudSearchResult MeterSession::TryEachRate(uint8_t address)
{
    BaudSearchResult r;
    if (!CanSetBaudRate()) {
        static_cast<Result &>(r) = RateFixed();
        return r;
    }
    const LineRate before = m_link->BaudRate();
    for (const BaudRate rate : kSearchRates) {
        SetBaudRate(rate);
        // A meter at another rate hears the reset as noise and says
        // nothing: one telegram, waiting only as long as a meter may take to
        // begin its answer, as a scan does.
        Result reset;
        {
            const LinkSettingsKept kept(*m_link);
            m_link->SetTries(1);
            m_link->SetResponseTimeoutOverride(
                ScanTimeoutMs(int(mbus::BuildSndNke(address).size()), BaudValue(rate)));
            reset = Exchange(address, [&] { return m_link->SendLinkReset(address); });
        }
        if (reset.status == Status::Timeout)
            continue;
        if (!reset.Ok()) {
            m_link->SetBaudRate(before);
            static_cast<Result &>(r) = reset;
            return r;
        }
        r.read = ReadOnce(address);
        if (r.read.answered) {
            r.rate = rate;
            return r;
        }
        // A meter took the reset at this rate, yet no answer could be read.
        m_link->SetBaudRate(before);
        static_cast<Result &>(r) = r.read;
        return r;
    }
    m_link->SetBaudRate(before);
    static_cast<Result &>(r) = Refusal(Status::Timeout, texts::kNoRateMessage, texts::kTimeoutCaption);
    return r;
}

ScanResult MeterSession::ScanRates(int first, int last, int timeoutMs, const ScanObserver &observer, int tries)
{
    return Operation<ScanResult>(RecordKind::Scan, operation::kScan, QStringLiteral("%1-%2").arg(first).arg(last),
                                 QStringLiteral("alle Baudraten"), [&](Recorded &record) {
                                     const ScanResult all = ScanEachRate(first, last, timeoutMs, observer, tries);
                                     record.Done(all, ScanValues(all));
                                     return all;
                                 });
}

ScanResult MeterSession::ScanEachRate(int first, int last, int timeoutMs, const ScanObserver &observer, int tries)
{
    ScanResult all;
    if (!CanSetBaudRate()) {
        static_cast<Result &>(all) = RateFixed();
        return all;
    }
    const LineRate before = m_link->BaudRate();
    for (const BaudRate rate : kSearchRates) {
        SetBaudRate(rate);
        const ScanResult one = ScanAddresses(first, last, timeoutMs > 0 ? timeoutMs : ScanTimeoutMs(5, BaudValue(rate)),
                                        observer, tries);
        all.meters += one.meters;
        all.collisions += one.collisions;
        all.collisionBauds += one.collisionBauds;
        if (!one.Ok()) {
            static_cast<Result &>(all) = one;
            break;
        }
    }
    m_link->SetBaudRate(before);
    return all;
}

} // namespace session
