#include "series_profile.h"

#include "inifile.h"
#include "meter_response.h"
#include "meter_session.h"
#include "series_texts.h"
#include "write_value_text.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace session {

namespace {

const QString kSeriesSection = QStringLiteral("Serie");
const QString kValuesSection = QStringLiteral("Werte");
const QString kLabelSection = QStringLiteral("Etikett");

// What a profile's text holds, read key by key; the first refusal counts.
class ProfileReader {
public:
    ProfileReader(const QByteArray &content, const QString &fileName) : m_content(content), m_file(fileName) {}

    std::optional<QString> Value(const QString &section, const QString &key) const
    {
        return IniFile::Lookup(m_content, section, key);
    }
    QString Required(const QString &section, const QString &key)
    {
        const std::optional<QString> v = Value(section, key);
        if (!v || v->isEmpty())
            Refuse(texts::kProfileMissingKey.arg(m_file, section, key));
        return v.value_or(QString());
    }
    void BadValue(const QString &section, const QString &key, const QString &value, const QString &accepted)
    {
        Refuse(texts::kProfileBadValue.arg(m_file, section, key, value, accepted));
    }
    void Refuse(const QString &why)
    {
        if (m_error.isEmpty())
            m_error = why;
    }
    bool Failed() const { return !m_error.isEmpty(); }
    const QString &Error() const { return m_error; }
    const QString &File() const { return m_file; }
    const QByteArray &Content() const { return m_content; }

private:
    const QByteArray &m_content;
    QString m_file;
    QString m_error;
};

// "27000001-27000500": two IDs of eight digits, the first not above the
// last. The digits are the meter's BCD digits.
std::optional<std::pair<quint32, quint32>> IdRange(const QString &text)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^\\s*([0-9]{8})\\s*-\\s*([0-9]{8})\\s*$")).match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const quint32 first = m.captured(1).toUInt();
    const quint32 last = m.captured(2).toUInt();
    if (first > last)
        return std::nullopt;
    return std::pair(first, last);
}

// A label's side in mm, a decimal comma allowed.
std::optional<double> Millimetres(const QString &text)
{
    bool ok = false;
    const double mm = QString(text).replace(u',', u'.').toDouble(&ok);
    return ok && mm >= 10 && mm <= 300 ? std::optional(mm) : std::nullopt;
}

void ReadSeries(ProfileReader &in, SeriesProfile &p)
{
    p.range.name = in.Required(kSeriesSection, QStringLiteral("Name")).trimmed();
    const QString ids = in.Required(kSeriesSection, QStringLiteral("IDs"));
    if (in.Failed())
        return;
    if (const auto range = IdRange(ids)) {
        p.range.first = range->first;
        p.range.last = range->second;
    } else {
        in.BadValue(kSeriesSection, QStringLiteral("IDs"), ids, texts::kRangeSeriesIds);
    }
    if (const std::optional<QString> address = in.Value(kSeriesSection, QStringLiteral("Adresse"));
        address && !address->isEmpty()) {
        const meter::WriteValueInfo &info = meter::Describe(meter::WriteValue::PrimaryAddress);
        const std::optional<meter::TypedValue> typed = meter::ValueFromText(info, *address, {});
        const int64_t *number = typed ? std::get_if<int64_t>(&*typed) : nullptr;
        if (number && *number <= mbus::kMaxPrimaryAddress)
            p.primaryAddress = int(*number);
        else
            in.BadValue(kSeriesSection, QStringLiteral("Adresse"), *address, meter::TextForm(info).accepted);
    }
}

void ReadValues(ProfileReader &in, SeriesProfile &p, const QDateTime &now)
{
    const QStringList keys = IniFile::Keys(in.Content(), kValuesSection);
    QStringList known;
    for (const meter::WriteValueInfo &info : meter::WriteValueTable())
        known.append(info.option);
    for (const QString &key : keys) {
        if (!known.contains(key, Qt::CaseInsensitive))
            in.Refuse(texts::kProfileUnknownKey.arg(in.File(), key, known.join(u", ")));
    }
    const meter::DateTimeParts pcNow = meter::DateTimePartsOf(now);
    for (const meter::WriteValueInfo &info : meter::WriteValueTable()) {
        const std::optional<QString> text = in.Value(kValuesSection, info.option);
        if (!text)
            continue;
        // The series gives each meter its own ID, and the address from its
        // own section.
        if (info.value == meter::WriteValue::Id)
            in.Refuse(texts::kProfileSeriesOwn.arg(in.File(), info.option, QStringLiteral("[Serie] IDs=")));
        else if (info.value == meter::WriteValue::PrimaryAddress)
            in.Refuse(texts::kProfileSeriesOwn.arg(in.File(), info.option, QStringLiteral("[Serie] Adresse=")));
        else if (!meter::ValueFromText(info, *text, pcNow))
            in.BadValue(kValuesSection, info.option, *text, meter::TextForm(info).accepted);
        p.values.append({info.value, *text});
    }
    if (p.values.isEmpty() && !p.primaryAddress)
        in.Refuse(texts::kProfileNothingToWrite.arg(in.File()));
}

void ReadLabel(ProfileReader &in, SeriesProfile &p)
{
    const auto side = [&](const QString &key, double fallback) {
        const std::optional<QString> text = in.Value(kLabelSection, key);
        if (!text || text->isEmpty())
            return fallback;
        const std::optional<double> mm = Millimetres(*text);
        if (!mm)
            in.BadValue(kLabelSection, key, *text, texts::kRangeLabelMm);
        return mm.value_or(fallback);
    };
    p.labelMm = QSizeF(side(QStringLiteral("Breite"), p.labelMm.width()),
                       side(QStringLiteral("Hoehe"), p.labelMm.height()));
}

} // namespace

meter::WriteInput SeriesProfile::WriteInputFor(quint32 id, const QDateTime &now) const
{
    const meter::DateTimeParts pcNow = meter::DateTimePartsOf(now);
    meter::WriteInput in;
    for (const auto &[value, text] : values) {
        const meter::WriteValueInfo &info = meter::Describe(value);
        info.set(in, true, meter::ValueFromText(info, text, pcNow).value_or(meter::TypedValue()));
    }
    // The ID's decimal digits are its BCD digits.
    in.id = {true, uint32_t(record::SeriesIdText(id).toUInt(nullptr, 16))};
    if (primaryAddress)
        in.primaryAddress = {true, *primaryAddress};
    return in;
}

bool SeriesProfile::NeedsFactoryMode() const
{
    return !FactoryValues().isEmpty();
}

QString SeriesProfile::FactoryValues() const
{
    QList<meter::WriteValue> factory;
    for (const auto &entry : values) {
        if (meter::Describe(entry.first).factory)
            factory.append(entry.first);
    }
    return meter::LabelList(factory);
}

std::optional<SeriesProfile> ParseSeriesProfile(const QByteArray &content, const QString &fileName,
                                                const config::WriteAccess &access, const QDateTime &now,
                                                QString *error)
{
    ProfileReader in(content, fileName);
    SeriesProfile p;
    p.fileName = fileName;
    ReadSeries(in, p);
    ReadValues(in, p, now);
    ReadLabel(in, p);
    if (!in.Failed()) {
        // The meter's rules over the values of the series' first ID; the
        // energy bound is the larger one unless the profile names a rated
        // current (the meter's own is checked again when it is written).
        meter::WriteInput check = p.WriteInputFor(p.range.first, now);
        if (!check.ratedCurrent.enabled)
            check.ratedCurrent.value = meter::RatedCurrent::A1;
        if (const std::optional<WriteResult> refused = MeterSession::CheckWrite(check, access))
            in.Refuse(texts::kProfileRefused.arg(
                fileName, QString(refused->text).replace(QStringLiteral("\r\n"), QStringLiteral(" "))));
    }
    if (in.Failed()) {
        if (error)
            *error = in.Error();
        return std::nullopt;
    }
    return p;
}

std::optional<SeriesProfile> LoadSeriesProfile(const QString &fileName, const config::WriteAccess &access,
                                               const QDateTime &now, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = texts::kProfileUnreadable.arg(fileName, file.errorString());
        return std::nullopt;
    }
    return ParseSeriesProfile(file.readAll(), fileName, access, now, error);
}

} // namespace session
