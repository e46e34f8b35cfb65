#pragma once
// Kinds of bus the secondary search is measured on, shared by the pure
// tree-search tests and bench/secondary: random IDs, one batch within a
// range of 1,000, consecutive IDs, and the test rack of
// data/sim/rack16.meters. Plus the cost of a search that always splits the
// most significant wildcard digit, counted from the IDs alone.

#include <QList>
#include <QString>

#include <cstdint>
#include <map>

enum class BusKind { Random, Batch, Consecutive, Rack };

// The meters of data/sim/rack16.meters: batches of consecutive and nearly
// consecutive IDs, as they come on a test rack.
inline const QList<uint32_t> kRack16Ids = {25000010, 25000011, 25000020, 25000021, 25001030, 25101040,
                                           26000050, 31000060, 31000061, 40000070, 48000080, 52000090,
                                           60000100, 70000201, 70000202, 70000203};

// A fixed-seed linear congruential generator: the same buses on every
// platform and every run.
class IdSource {
public:
    explicit IdSource(uint64_t seed) : m_state(seed * 2862933555777941757ULL + 3037000493ULL) {}
    uint32_t Below(uint32_t bound)
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t((m_state >> 33) % bound);
    }

private:
    uint64_t m_state;
};

// `count` distinct decimal IDs of the kind: random over all eight digits,
// one batch within a range of 1,000, or consecutive from a random start.
// Bus `seed` of each kind differs from that of the other kinds.
inline QList<uint32_t> BusIds(BusKind kind, int count, int seed)
{
    if (kind == BusKind::Rack)
        return kRack16Ids;
    IdSource random(uint64_t(seed) + 100 * uint64_t(kind));
    QList<uint32_t> ids;
    const uint32_t base = kind == BusKind::Random ? 0 : random.Below(100000000 - 1000);
    while (ids.size() < count) {
        const uint32_t id = kind == BusKind::Random ? random.Below(100000000)
            : kind == BusKind::Batch                ? base + random.Below(1000)
                                                    : base + uint32_t(ids.size());
        if (!ids.contains(id))
            ids.append(id);
    }
    return ids;
}

// The eight digits of a decimal ID as the selection writes them (12345678
// as 0x12345678).
inline uint32_t IdDigits(uint32_t id)
{
    return QStringLiteral("%1").arg(id, 8, 10, QLatin1Char('0')).toUInt(nullptr, 16);
}

// The selections of a search that always splits the most significant
// wildcard digit: one for the root, ten for every ID prefix (shorter than
// the whole ID) that at least two meters share.
inline int MostSignificantFirstSelections(const QList<uint32_t> &idDigits)
{
    std::map<uint32_t, int> prefixes[8];
    for (uint32_t id : idDigits)
        for (int len = 0; len < 8; ++len)
            ++prefixes[len][len == 0 ? 0 : id >> (4 * (8 - len))];
    int collisions = 0;
    for (const auto &byLength : prefixes)
        for (const auto &p : byLength)
            collisions += p.second >= 2 ? 1 : 0;
    return 1 + 10 * collisions;
}
