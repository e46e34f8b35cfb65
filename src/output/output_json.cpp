#include "output_json.h"

#include "meter_answer.h"

#include "mbus_frame.h"
#include "meter_response.h"
#include "record_names.h"

#include <QDate>
#include <QJsonArray>
#include <QMap>
#include <QJsonDocument>

namespace output {

namespace {

QString Compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString Compact(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString Item(const auto &items, int index)
{
    if (index < 0 || size_t(index) >= items.size())
        return QString();
    return QString::fromLatin1(items[size_t(index)].data(), qsizetype(items[size_t(index)].size()));
}

// Thousandths (Wh, W) as kWh or kW.
double Kilo(int32_t thousandths) { return double(thousandths) / 1000.0; }

// A date: `key` holds ISO 8601 or null when it is no valid date, `key` +
// "Text" the window's text.
void InsertDate(QJsonObject &j, const QString &key, const QString &iso, const QString &windowText)
{
    j.insert(key, iso.isEmpty() ? QJsonValue() : QJsonValue(iso));
    j.insert(key + QStringLiteral("Text"), windowText);
}

QString Hex(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }

// The records as DataRecordsJson gives them, with a time point without
// seconds completed to ":00", as every time point of this JSON carries them.
QJsonArray RecordsWithSeconds(const QList<meter::DataRecord> &records)
{
    QJsonArray items = DataRecordsJson(records);
    for (qsizetype i = 0; i < records.size(); ++i) {
        const meter::DataRecord &r = records[i];
        if (r.kind != meter::ValueKind::DateTime || r.text.size() != 16)
            continue;
        QJsonObject item = items[i].toObject();
        item.insert(QStringLiteral("value"), r.text + QStringLiteral(":00"));
        items[i] = item;
    }
    return items;
}

} // namespace

QJsonObject DataRecordJson(const meter::DataRecord &r)
{
    QJsonValue value;
    switch (r.kind) {
    case meter::ValueKind::None: value = QJsonValue::Null; break;
    case meter::ValueKind::Number: value = r.value; break;
    default: value = r.text; break;
    }
    QJsonObject o{
        {QStringLiteral("storage"), double(r.storage)},
        {QStringLiteral("tariff"), double(r.tariff)},
        {QStringLiteral("subunit"), double(r.subunit)},
        {QStringLiteral("function"), meter::FunctionKey(r.function)},
        {QStringLiteral("quantity"), r.quantity},
        {QStringLiteral("value"), value},
        {QStringLiteral("unit"), r.unit},
        {QStringLiteral("dif"), Hex(r.dif)},
        {QStringLiteral("vif"), Hex(r.vif)},
    };
    if (r.error != meter::RecordError::None)
        o.insert(QStringLiteral("error"), meter::RecordErrorKey(r.error));
    return o;
}

QJsonArray DataRecordsJson(const QList<meter::DataRecord> &records)
{
    QJsonArray a;
    for (const meter::DataRecord &r : records)
        a.append(DataRecordJson(r));
    return a;
}

QString IsoDate(const meter::DateTimeParts &d)
{
    // The meter keeps a two-digit year; it counts from 2000.
    if (d.year < 0 || d.year > 99 || !QDate::isValid(2000 + d.year, d.month, d.day))
        return QString();
    return QDate(2000 + d.year, d.month, d.day).toString(Qt::ISODate);
}

QString IsoDateTime(const meter::DateTimeParts &t)
{
    const QString date = IsoDate(t);
    if (date.isEmpty() || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59)
        return QString();
    // With seconds, which the meter does not keep, so that every ISO 8601
    // parser takes it.
    return QStringLiteral("%1T%2:%3:00").arg(date).arg(t.hour, 2, 10, QLatin1Char('0')).arg(t.minute, 2, 10,
                                                                                             QLatin1Char('0'));
}

ReadRecords RecordsOfRead(const session::MultiReadResult &read)
{
    ReadRecords records = JoinRecords(read.decoded, read.moreRecords);
    records.complete = read.complete;
    records.failedTelegram = read.failedTelegram;
    records.applicationError = read.applicationError;
    return records;
}

QJsonObject MeterOutcomeObject(QJsonObject read, const QString &selection, const QString &error,
                               std::optional<int> exitCode)
{
    if (!selection.isEmpty())
        read.insert(QStringLiteral("selection"), selection);
    read.insert(QStringLiteral("outcome"), error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("failed"));
    if (!error.isEmpty()) {
        read.insert(QStringLiteral("error"), error);
        if (exitCode)
            read.insert(QStringLiteral("exitCode"), *exitCode);
    }
    return read;
}

QJsonObject MeterObject(uint8_t address, const TMeterHeader &h, const QByteArray &answer, bool known,
                        const ReadRecords *records)
{
    QJsonObject j{{QStringLiteral("address"), address},
                  {QStringLiteral("known"), known},
                  {QStringLiteral("manufacturer"), h.Manufacturer},
                  {QStringLiteral("generation"), h.Version},
                  {QStringLiteral("id"), h.Id},
                  {QStringLiteral("primaryAddress"), h.PrimaryAddress},
                  {QStringLiteral("medium"), h.Medium},
                  {QStringLiteral("accessNumber"), h.AccessNumber},
                  {QStringLiteral("status"), h.Status}};
    if (known) {
        const meter::MeterData d = meter::DecodeMeterData(answer, h.Status);
        const meter::MeterValues v = meter::DecodeMeterValues(answer);
        j.insert(QStringLiteral("errors"), QJsonObject{{QStringLiteral("permanent"), d.flags.pErr},
                                                       {QStringLiteral("temporary"), d.flags.tErr},
                                                       {QStringLiteral("application"), d.flags.appErr},
                                                       {QStringLiteral("power"), d.flags.lErr},
                                                       {QStringLiteral("phase"), d.flags.phErr},
                                                       {QStringLiteral("phaseSequence"), d.flags.drErr}});
        InsertDate(j, QStringLiteral("clock"), IsoDateTime(v.clock), d.clock);
        j.insert(QStringLiteral("importEnergyKWh"), Kilo(v.importEnergy));
        j.insert(QStringLiteral("exportEnergyKWh"), Kilo(v.exportEnergy));
        j.insert(QStringLiteral("importPowerKW"), Kilo(v.importPower));
        j.insert(QStringLiteral("exportPowerKW"), Kilo(v.exportPower));
        InsertDate(j, QStringLiteral("lastDueDate"), IsoDateTime(v.lastDueDate), d.lastDueDate);
        j.insert(QStringLiteral("dueImportEnergyKWh"), Kilo(v.dueImportEnergy));
        j.insert(QStringLiteral("dueExportEnergyKWh"), Kilo(v.dueExportEnergy));
        InsertDate(j, QStringLiteral("nextDueDate"), IsoDateTime(v.nextDueDate), d.nextDueDate);
        InsertDate(j, QStringLiteral("fabricationDate"), IsoDate(v.fabricationDate), d.fabricationDate);
        j.insert(QStringLiteral("ratedCurrent"), Item(meter::kNsItems, d.characteristics.ratedCurrent));
        j.insert(QStringLiteral("inputVoltage"), Item(meter::kEsItems, d.characteristics.inputVoltage));
        j.insert(QStringLiteral("deviceType"), Item(meter::kBgItems, d.characteristics.deviceType));
        j.insert(QStringLiteral("characteristics"), v.characteristics);
    }
    if (records) {
        j.insert(QStringLiteral("telegrams"), records->telegrams);
        j.insert(QStringLiteral("moreRecords"), records->moreRecords);
        j.insert(QStringLiteral("complete"), records->complete);
        if (!records->complete)
            j.insert(QStringLiteral("failedTelegram"), records->failedTelegram);
        if (records->applicationError)
            j.insert(QStringLiteral("applicationError"),
                     QJsonObject{{QStringLiteral("code"), *records->applicationError},
                                 {QStringLiteral("text"), meter::ApplicationErrorText(*records->applicationError)}});
        j.insert(QStringLiteral("records"), RecordsWithSeconds(records->records));
    }
    j.insert(QStringLiteral("rawHex"), Hex(answer));
    return j;
}

QJsonObject ExchangeObject(const QString &command, uint8_t address, const session::ExchangeRecord &exchange,
                           int tries)
{
    return QJsonObject{
        {QStringLiteral("command"), command},
        {QStringLiteral("address"), address},
        {QStringLiteral("telegramHex"), Hex(exchange.tx)},
        {QStringLiteral("answerHex"), Hex(exchange.rx)},
        {QStringLiteral("outcome"),
         address == mbus::kAddressBroadcast ? QStringLiteral("broadcast") : QStringLiteral("acknowledged")},
        {QStringLiteral("tries"), tries}};
}

QString Json(QJsonObject object, std::optional<int> baud)
{
    if (baud)
        object.insert(QStringLiteral("baud"), *baud);
    return Compact(object);
}

QString WatchJson(const TMeterHeader &header, const QList<WatchedRecordJson> &records,
                  const QList<WatchReading> &readings)
{
    QJsonArray described;
    for (const WatchedRecordJson &watched : records) {
        QJsonObject description = DataRecordJson(watched.first);
        description.remove(QStringLiteral("value"));
        description.insert(QStringLiteral("telegram"), watched.telegram);
        described.append(description);
    }
    QJsonArray items;
    for (const WatchReading &r : readings) {
        QJsonArray values;
        for (const std::optional<meter::DataRecord> &record : r.records)
            values.append(record && meter::RecordTableColumns(*record).number ? QJsonValue(record->value)
                                                                              : QJsonValue(QJsonValue::Null));
        QJsonObject reading{{QStringLiteral("time"), r.time.toString(Qt::ISODate)},
                            {QStringLiteral("values"), values}};
        if (!r.failure.isEmpty())
            reading.insert(QStringLiteral("error"), r.failure);
        items.append(reading);
    }
    return Compact(QJsonObject{{QStringLiteral("manufacturer"), header.Manufacturer},
                               {QStringLiteral("generation"), header.Version},
                               {QStringLiteral("id"), header.Id},
                               {QStringLiteral("medium"), header.Medium},
                               {QStringLiteral("records"), described},
                               {QStringLiteral("readings"), items}});
}

QString RecordIncompleteJson(const QString &message)
{
    return Compact(QJsonObject{{QStringLiteral("record"),
                                QJsonObject{{QStringLiteral("complete"), false}, {QStringLiteral("message"), message}}}});
}

QString WriteJson(const QJsonObject &exchange, const QList<WrittenValue> &sent, const QJsonObject *readBack,
                  const QStringList &differing)
{
    QJsonObject given, back;
    for (const WrittenValue &v : sent) {
        given.insert(v.key, v.value);
        if (readBack)
            back.insert(v.key, readBack->value(v.key));
    }
    QJsonObject j = exchange;
    j.insert(QStringLiteral("sent"), given);
    if (readBack) {
        j.insert(QStringLiteral("readBack"), back);
        j.insert(QStringLiteral("differing"), QJsonArray::fromStringList(differing));
    }
    j.insert(QStringLiteral("verified"), readBack != nullptr && differing.isEmpty());
    return Compact(j);
}

QString ScanJson(const session::ScanResult &result)
{
    // Meters and collisions in the order of their addresses, and at one
    // address in the order of the rates they answered at.
    QMap<std::pair<int, int>, QJsonObject> byAddress;
    for (const session::ScanHit &hit : result.meters) {
        byAddress.insert({hit.address, hit.baud},
                         QJsonObject{{QStringLiteral("address"), hit.address},
                                     {QStringLiteral("id"), hit.identity.id},
                                     {QStringLiteral("manufacturer"), hit.identity.manufacturer},
                                     {QStringLiteral("generation"), hit.identity.generation.toInt(nullptr, 16)},
                                     {QStringLiteral("collision"), false},
                                     {QStringLiteral("baud"), hit.baud}});
    }
    for (qsizetype i = 0; i < result.collisions.size(); ++i) {
        const uint8_t address = result.collisions[i];
        const int baud = result.collisionBauds.value(i);
        byAddress.insert({address, baud}, QJsonObject{{QStringLiteral("address"), address},
                                                      {QStringLiteral("id"), QJsonValue()},
                                                      {QStringLiteral("manufacturer"), QJsonValue()},
                                                      {QStringLiteral("generation"), QJsonValue()},
                                                      {QStringLiteral("collision"), true},
                                                      {QStringLiteral("baud"), baud}});
    }
    QJsonArray items;
    for (const QJsonObject &item : std::as_const(byAddress))
        items.append(item);
    return Compact(items);
}

QString SecondaryScanJson(const session::SecondaryScanResult &result)
{
    QJsonArray items;
    for (const session::SecondaryHit &hit : result.meters) {
        const TMeterHeader &h = hit.header;
        items.append(QJsonObject{{QStringLiteral("id"), h.Id},
                                 {QStringLiteral("manufacturer"), h.Manufacturer},
                                 {QStringLiteral("version"), h.Version},
                                 {QStringLiteral("medium"), h.Medium},
                                 {QStringLiteral("primaryAddress"), h.PrimaryAddress},
                                 {QStringLiteral("shared"), false}});
    }
    for (const QString &id : result.sharedIds) {
        items.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("manufacturer"), QJsonValue()},
                                 {QStringLiteral("version"), QJsonValue()},
                                 {QStringLiteral("medium"), QJsonValue()},
                                 {QStringLiteral("primaryAddress"), QJsonValue()},
                                 {QStringLiteral("shared"), true}});
    }
    return Compact(items);
}

namespace {

// JSON text written straight into a string, byte for byte as QJsonDocument
// writes it compactly (keys in their sorted order, the same escapes), for
// listings of any size: building a QJsonObject per entry costs several
// times more than the entry's read from the store.
class JsonText {
public:
    explicit JsonText(QString &out) : m_out(out) {}
    void Open(char bracket) { m_out += QLatin1Char(bracket); m_first = true; }
    void Close(char bracket) { m_out += QLatin1Char(bracket); m_first = false; }
    JsonText &Key(QLatin1StringView key)
    {
        Comma();
        m_out += u'"';
        m_out += key;
        m_out += QLatin1StringView("\":");
        m_first = true;  // the value follows without a comma
        return *this;
    }
    void Element() { Comma(); m_first = true; }
    void String(const QString &text)
    {
        Comma();
        m_out += u'"';
        // Runs that need no escape go in whole: a listing writes millions.
        const QChar *run = text.constData();
        const QChar *const end = run + text.size();
        for (const QChar *c = run; c != end; ++c) {
            const char16_t u = c->unicode();
            if (u >= 0x20 && u != u'"' && u != u'\\')
                continue;
            m_out += QStringView(run, c);
            run = c + 1;
            m_out += u'\\';
            switch (u) {
            case u'"': m_out += u'"'; break;
            case u'\\': m_out += u'\\'; break;
            case u'\b': m_out += u'b'; break;
            case u'\f': m_out += u'f'; break;
            case u'\n': m_out += u'n'; break;
            case u'\r': m_out += u'r'; break;
            case u'\t': m_out += u't'; break;
            default:
                m_out += QLatin1StringView("u00");
                m_out += QLatin1Char("0123456789abcdef"[u >> 4]);
                m_out += QLatin1Char("0123456789abcdef"[u & 0xF]);
            }
        }
        m_out += QStringView(run, end);
        m_out += u'"';
    }
    void Number(qint64 n) { Comma(); m_out += QString::number(n); }
    void Null() { Comma(); m_out += QLatin1StringView("null"); }

private:
    void Comma()
    {
        if (!m_first)
            m_out += u',';
        m_first = false;
    }
    QString &m_out;
    bool m_first = true;
};

void AppendEntryJson(QString &out, const record::Entry &e)
{
    JsonText j(out);
    const auto text = [&j](const char *key, const QString &value) { j.Key(QLatin1StringView(key)).String(value); };
    j.Open('{');
    text("address", e.address);
    j.Key(QLatin1StringView("baud")).Number(e.baud);
    text("commit", e.context.commit);
    text("device", e.device);
    if (e.end.isValid())
        text("end", record::TimeText(e.end));
    else
        j.Key(QLatin1StringView("end")).Null();
    j.Key(QLatin1StringView("id")).Number(e.id);
    text("manufacturer", e.manufacturer);
    text("medium", e.medium);
    text("message", e.message);
    text("meterId", e.meterId);
    text("meterVersion", e.meterVersion);
    text("mode", e.context.mode);
    text("operation", e.operation);
    text("outcome", record::OutcomeKey(e.outcome));
    text("parameters", e.parameters);
    text("port", e.port);
    text("start", record::TimeText(e.start));
    text("station", e.context.station);
    j.Key(QLatin1StringView("telegrams")).Open('[');
    for (const record::Telegram &t : e.telegrams) {
        j.Element();
        j.Open('{');
        text("note", t.note);
        text("rx", record::HexText(t.rx));
        text("tx", record::HexText(t.tx));
        j.Close('}');
    }
    j.Close(']');
    text("user", e.context.user);
    j.Key(QLatin1StringView("values")).Open('[');
    for (const record::Value &v : e.values) {
        j.Element();
        j.Open('{');
        text("name", v.name);
        text("read", v.read);
        text("readBack", v.readBack);
        text("written", v.written);
        j.Close('}');
    }
    j.Close(']');
    text("version", e.context.version);
    j.Close('}');
}

} // namespace

QString RecordEntryJson(const record::Entry &e)
{
    QString out;
    AppendEntryJson(out, e);
    return out;
}

QString RecordJson(const QList<record::Entry> &entries)
{
    QString out(u'[');
    for (const record::Entry &e : entries) {
        if (out.size() > 1)
            out += u',';
        AppendEntryJson(out, e);
    }
    return out + u']';
}

} // namespace output
