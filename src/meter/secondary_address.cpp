#include "secondary_address.h"

#include "mbus_frame.h"
#include "mbus_types.h"

#include <algorithm>

namespace meter {

namespace {

constexpr qsizetype kIdDigits = 8;
constexpr qsizetype kFullDigits = 16;

int HexDigit(QChar c)
{
    const char16_t u = c.toUpper().unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The hex digits of `text` as a number; nullopt at any other character.
std::optional<uint32_t> HexValue(QStringView text)
{
    uint32_t v = 0;
    for (QChar c : text) {
        const int d = HexDigit(c);
        if (d < 0)
            return std::nullopt;
        v = (v << 4) | uint32_t(d);
    }
    return v;
}

QString Hex(uint32_t value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString SecondaryAddress::Text() const
{
    return id + Hex(manufacturer, 4) + Hex(version, 2) + Hex(medium, 2);
}

QByteArray SecondaryAddress::SelectionData() const
{
    const uint32_t digits = HexValue(id).value_or(0xFFFFFFFF);
    QByteArray d;
    for (int i = 0; i < 4; ++i)
        d.append(char(uint8_t(digits >> (8 * i))));
    d.append(char(uint8_t(manufacturer))).append(char(uint8_t(manufacturer >> 8)));
    d.append(char(version)).append(char(medium));
    return d;
}

std::optional<SecondaryAddress> ParseSecondaryAddress(QStringView text)
{
    text = text.trimmed();
    if (text.size() != kIdDigits && text.size() != kFullDigits)
        return std::nullopt;
    SecondaryAddress a;
    a.id = text.left(kIdDigits).toString().toUpper();
    for (QChar c : a.id)
        if (!(c.isDigit() && c.unicode() <= u'9') && c != u'F')
            return std::nullopt;
    if (text.size() == kFullDigits) {
        const std::optional<uint32_t> rest = HexValue(text.mid(kIdDigits));
        if (!rest)
            return std::nullopt;
        a.manufacturer = uint16_t(*rest >> 16);
        a.version = uint8_t(*rest >> 8);
        a.medium = uint8_t(*rest);
    }
    return a;
}

bool SelectionMatches(const QByteArray &data, uint32_t idDigits, uint16_t manufacturer, uint8_t version,
                      uint8_t medium)
{
    if (data.size() != kSelectionLength)
        return false;
    const auto byte = [&data](int i) { return uint8_t(data[i]); };
    for (int nibble = 0; nibble < 8; ++nibble) {
        const uint8_t wanted = (byte(nibble / 2) >> (4 * (nibble % 2))) & 0x0F;
        const uint8_t own = (idDigits >> (4 * nibble)) & 0x0F;
        if (wanted != 0x0F && wanted != own)
            return false;
    }
    const uint8_t own[] = {uint8_t(manufacturer), uint8_t(manufacturer >> 8), version, medium};
    for (int i = 0; i < 4; ++i)
        if (byte(4 + i) != 0xFF && byte(4 + i) != own[i])
            return false;
    return true;
}

namespace {

constexpr QChar kWildcard = u'F';

// Whether ID mask `wide` takes every ID that `narrow` takes.
bool Covers(const QString &wide, const QString &narrow)
{
    for (qsizetype i = 0; i < kIdDigits; ++i)
        if (wide[i] != kWildcard && wide[i] != narrow[i])
            return false;
    return true;
}

// The one position at which two masks with the same wildcards fix different
// digits; -1 when they differ anywhere else or nowhere.
qsizetype SoleDifference(const QString &a, const QString &b)
{
    qsizetype at = -1;
    for (qsizetype i = 0; i < kIdDigits; ++i) {
        if (a[i] == b[i])
            continue;
        if (a[i] == kWildcard || b[i] == kWildcard || at >= 0)
            return -1;
        at = i;
    }
    return at;
}

} // namespace

SecondaryTreeSearch::SecondaryTreeSearch(const SecondaryAddress &start)
{
    m_pending.append(start);
    Advance();
}

bool SecondaryTreeSearch::KnownSilent(const QString &id) const
{
    return std::any_of(m_silent.begin(), m_silent.end(), [&id](const QString &s) { return Covers(s, id); });
}

bool SecondaryTreeSearch::KnownToHoldAMeter(const QString &id) const
{
    const auto inside = [&id](const QString &m) { return Covers(id, m); };
    return std::any_of(m_found.begin(), m_found.end(), inside)
        || std::any_of(m_answered.begin(), m_answered.end(), inside);
}

bool SecondaryTreeSearch::KnownDecided(const QString &id) const
{
    // Inside a mask with a single meter there is that meter (found) or none.
    return KnownSilent(id)
        || std::any_of(m_single.begin(), m_single.end(), [&id](const QString &s) { return Covers(s, id); });
}

void SecondaryTreeSearch::Advance()
{
    while (!m_pending.isEmpty() && KnownDecided(m_pending.last().id))
        m_pending.removeLast();
    if (m_pending.isEmpty())
        return;
    m_probe = m_pending.last();
    if (m_probe.id == m_widenedFor)
        return;
    // The newest silent mask in a sibling branch: the same wildcards, one
    // fixed digit different. Their common part may be silent as a whole.
    for (qsizetype i = m_silent.size() - 1; i >= 0; --i) {
        const qsizetype at = SoleDifference(m_probe.id, m_silent[i]);
        if (at < 0)
            continue;
        QString common = m_probe.id;
        common[at] = kWildcard;
        if (KnownSilent(common) || KnownToHoldAMeter(common))
            continue;
        m_probe.id = common;
        return;
    }
}

qsizetype SecondaryTreeSearch::SplitDigit(const QString &id) const
{
    // The neighbours of the mask: IDs found that agree with its fixed
    // digits but at most one, the meters of the branches around it.
    QStringList neighbours;
    for (const QString &f : m_found) {
        int differing = 0;
        for (qsizetype j = 0; j < kIdDigits; ++j)
            differing += id[j] != kWildcard && id[j] != f[j] ? 1 : 0;
        if (differing <= 1)
            neighbours.append(f);
    }
    qsizetype best = -1;
    int bestRank = 0;
    for (qsizetype i = kIdDigits - 1; i >= 0; --i) {
        if (id[i] != kWildcard)
            continue;
        QString values;
        for (const QString &f : neighbours)
            if (!values.contains(f[i]))
                values.append(f[i]);
        const auto n = int(values.size());
        // Lower ranks first, the less significant digit among equals: a
        // narrow digit by its number of values, then a digit without
        // enough knowledge, then one on which every neighbour agrees.
        int rank = 100;
        if (neighbours.size() >= kKnownNeighbours && n >= 2 && n <= kNarrowValues)
            rank = n;
        else if (neighbours.size() >= 2 && n == 1)
            rank = 200;
        if (best < 0 || rank < bestRank) {
            best = i;
            bestRank = rank;
        }
    }
    return best;
}

void SecondaryTreeSearch::Report(SelectionOutcome outcome, const QString &meterId)
{
    if (Done())
        return;
    ++m_tries;
    const SecondaryAddress tried = m_probe;
    const bool widened = tried.id != m_pending.last().id;
    switch (outcome) {
    case SelectionOutcome::None:
        // A widened mask that is silent covers the pending one: Advance drops it.
        m_silent.append(tried.id);
        break;
    case SelectionOutcome::Single: {
        const QString id = meterId.isEmpty() ? tried.id : meterId;
        // A widened mask may have found this meter already, from a branch
        // that was still to be tried.
        if (!m_found.contains(id))
            m_found.append(id);
        m_single.append(tried.id);
        // A widened mask with one meter decides the pending mask as well: it
        // holds that meter or none.
        const SecondaryAddress pending = m_pending.takeLast();
        if (widened && !Covers(pending.id, id))
            m_silent.append(pending.id);
        break;
    }
    case SelectionOutcome::Collision: {
        m_answered.append(tried.id);
        if (widened) {
            // No decision on the pending mask: it is tried itself next.
            m_widenedFor = m_pending.last().id;
            break;
        }
        m_pending.removeLast();
        const qsizetype split = SplitDigit(tried.id);
        if (split < 0) {
            m_shared.append(tried.id);
            break;
        }
        // Pushed from 9 down to 0, so that 0 is tried first.
        for (int digit = 9; digit >= 0; --digit) {
            SecondaryAddress child = tried;
            child.id[split] = QChar(u'0' + digit);
            m_pending.append(child);
        }
        break;
    }
    }
    Advance();
}

SecondaryAddress SecondaryAddressOf(const TMeterHeader &header)
{
    SecondaryAddress a;
    a.id = header.Id;
    a.manufacturer = header.Manufacturer == QStringLiteral("FFF") ? 0xFFFF : PackManufacturer(header.Manufacturer);
    a.version = header.Version;
    a.medium = header.Medium;
    return a;
}

} // namespace meter
