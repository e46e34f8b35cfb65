#include "secondary_address.h"

#include "mbus_frame.h"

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

QByteArray BuildSelection(bool fcb, const SecondaryAddress &address)
{
    return mbus::BuildSndUd(fcb, kAddressSelected, kCiSelectSecondary, address.SelectionData());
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

SecondaryTreeSearch::SecondaryTreeSearch(const SecondaryAddress &start)
{
    m_pending.append(start);
}

void SecondaryTreeSearch::Report(SelectionOutcome outcome, const QString &meterId)
{
    if (Done())
        return;
    ++m_tries;
    const SecondaryAddress tried = m_pending.takeLast();
    switch (outcome) {
    case SelectionOutcome::None:
        break;
    case SelectionOutcome::Single:
        m_found.append(meterId.isEmpty() ? tried.id : meterId);
        break;
    case SelectionOutcome::Collision: {
        const qsizetype split = tried.id.indexOf(u'F');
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
}

} // namespace meter
