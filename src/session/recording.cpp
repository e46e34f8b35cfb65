#include "recording.h"

#include "record_output.h"

namespace session {

namespace {

const QString kNotRecorded = QStringLiteral("Nicht protokolliert: %1");
const QString kEndedByError =
    QStringLiteral("Durch einen Fehler der Schnittstelle beendet; ob der Zähler es ausgeführt hat, ist unbekannt");

} // namespace

QString RecordLocation(const QString &chosen, const config::Settings &settings)
{
    if (!chosen.isEmpty())
        return chosen;
    if (!settings.recordLocation.isEmpty())
        return settings.recordLocation;
    return record::Store::DefaultLocation();
}

Recording OpenRecording(const QString &chosen, const config::Settings &settings, record::Context context,
                        std::unique_ptr<record::Store> &store)
{
    Recording recording;
    store = record::Store::Open(RecordLocation(chosen, settings), &recording.unavailable);
    recording.store = store.get();
    recording.required = settings.recordRequired;
    recording.reads = settings.recordReads;
    recording.context = std::move(context);
    return recording;
}

OperationRecorder::OperationRecorder(const Recording *recording, RecordKind kind, record::Entry entry, Warn warn)
    : m_recording(recording), m_kind(kind), m_entry(std::move(entry)), m_warn(std::move(warn))
{
    if (!m_recording || (kind != RecordKind::Change && !m_recording->reads))
        return;
    m_active = true;
    m_entry.context = m_recording->context;
    m_entry.start = QDateTime::currentDateTimeUtc();
    if (kind != RecordKind::Change)
        return;
    // Started before the first telegram, committed at once: whatever
    // happens next, the record shows that the change was under way.
    if (m_recording->store) {
        m_id = m_recording->store->Begin(m_entry);
        if (!m_id)
            m_problem = m_recording->store->LastError();
    } else {
        m_problem = m_recording->unavailable;
    }
    if (m_id)
        return;
    m_allowed = !m_recording->required;
    if (m_allowed && m_warn)
        m_warn(kNotRecorded.arg(m_problem));
}

OperationRecorder::~OperationRecorder()
{
    if (m_active && !m_finished)
        Finish(m_kind == RecordKind::Change ? record::Outcome::Unknown : record::Outcome::Failed, kEndedByError);
}

void OperationRecorder::AddTelegrams(const QList<record::Telegram> &telegrams)
{
    if (m_active)
        m_entry.telegrams += telegrams;
}

void OperationRecorder::SetPort(const QString &port, const QString &device)
{
    m_entry.port = port;
    m_entry.device = device;
}

void OperationRecorder::SetMeter(const TMeterHeader &header)
{
    if (!m_active || m_meterSet || m_kind == RecordKind::Scan || header.Id.isEmpty())
        return;
    m_meterSet = true;
    m_entry.meterId = header.Id;
    m_entry.manufacturer = header.Manufacturer;
    m_entry.meterVersion = QStringLiteral("%1").arg(header.Version, 2, 16, QLatin1Char('0')).toUpper();
    m_entry.medium = meter::MediumName(header.Medium);
}

void OperationRecorder::Finish(record::Outcome outcome, const QString &message, const QList<record::Value> &values)
{
    if (!m_active || m_finished)
        return;
    m_finished = true;
    m_entry.end = QDateTime::currentDateTimeUtc();
    m_entry.outcome = outcome;
    m_entry.message = message;
    m_entry.values = values;
    Store();
}

void OperationRecorder::Store()
{
    record::Store *store = m_recording->store;
    QString problem;
    if (m_kind == RecordKind::Change) {
        // A change refused for want of a record, or let through without
        // one, has nothing to complete.
        if (!m_id)
            return;
        if (!store->Complete(*m_id, m_entry))
            problem = store->LastError();
    } else if (!store) {
        problem = m_recording->unavailable;
    } else if (!store->Add(m_entry)) {
        problem = store->LastError();
    }
    if (!problem.isEmpty() && m_warn)
        m_warn(kNotRecorded.arg(problem));
}

} // namespace session
