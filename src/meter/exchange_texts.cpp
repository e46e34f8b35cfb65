#include "exchange_texts.h"

namespace meter {

QString HexLine(const QByteArray &bytes)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    QString line;
    line.reserve(bytes.size() * 3);
    for (char c : bytes) {
        const uint8_t b = uint8_t(c);
        line.append(QChar(kDigits[b >> 4]));
        line.append(QChar(kDigits[b & 0x0F]));
        line.append(u' ');
    }
    return line;
}

} // namespace meter
