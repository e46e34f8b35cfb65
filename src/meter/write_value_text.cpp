#include "write_value_text.h"

#include "encoders.h"
#include "texts.h"

#include <QRegularExpression>
#include <QStringList>

namespace meter {

namespace {

QString Item(std::string_view item)
{
    return QString::fromLatin1(item.data(), qsizetype(item.size()));
}

} // namespace

ValueTextForm TextForm(const WriteValueInfo &info)
{
    const QString dateTime = QStringLiteral("now|[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}_[0-9]{2}:[0-9]{2}");
    switch (info.kind) {
    case WriteValueKind::Number: return {QStringLiteral("[0-9]{1,3}"), texts::kRangeAddress};
    case WriteValueKind::Id: return {QStringLiteral("[0-9]{1,8}"), texts::kRangeId};
    case WriteValueKind::Letters: return {QStringLiteral("[A-Za-z]{3}"), texts::kRangeManufacturer};
    case WriteValueKind::DateTime: return {dateTime, texts::kRangeDateTime};
    case WriteValueKind::Date: return {QStringLiteral("now|[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}"), texts::kRangeDate};
    case WriteValueKind::Energy:
        return {QStringLiteral("(?=.*[0-9])[0-9]{0,6}(?:[.,][0-9]{0,3})?"), texts::kRangeEnergy};
    case WriteValueKind::Choice: break;
    }
    QStringList names;
    for (const std::string_view item : info.items)
        names.append(Item(item));
    return {QString(), names.join(u", ")};
}

std::optional<TypedValue> ValueFromText(const WriteValueInfo &info, const QString &text, const DateTimeParts &pcNow)
{
    const ValueTextForm form = TextForm(info);
    if (!form.pattern.isEmpty()
        && !QRegularExpression(QRegularExpression::anchoredPattern(form.pattern)).match(text).hasMatch())
        return std::nullopt;
    DateTimeParts today = pcNow;
    today.hour = today.minute = 0;
    const auto typed = [](const auto &v) { return v ? TypedValue(*v) : TypedValue(); };
    switch (info.kind) {
    case WriteValueKind::Number: return int64_t(text.toInt());
    // The ID's decimal digits are its BCD digits.
    case WriteValueKind::Id: return int64_t(text.toUInt(nullptr, 16));
    case WriteValueKind::Letters: return text.toUpper();
    // "now": the PC's date and time, as the meter keeps them.
    case WriteValueKind::DateTime: return text == u"now" ? pcNow : typed(ReadDateTimeText(text));
    case WriteValueKind::Date: return text == u"now" ? today : typed(ReadDateText(text));
    // kWh with up to three decimals; a decimal comma counts as the point.
    case WriteValueKind::Energy: return int64_t(EncodeEnergy(QString(text).replace(u',', u'.')));
    case WriteValueKind::Choice: break;
    }
    for (size_t i = 0; i < info.items.size(); ++i) {
        if (text.compare(Item(info.items[i]), Qt::CaseInsensitive) == 0)
            return int64_t(i);
    }
    return std::nullopt;
}

} // namespace meter
