#include "recording.h"

#include "record_names.h"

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
                        std::unique_ptr<record::Store> &store, record::Store::Access access)
{
    Recording recording;
    store = record::Store::Open(RecordLocation(chosen, settings), &recording.unavailable, access);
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
    if (kind != RecordKind::Change && kind != RecordKind::Watch)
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
    // A watch sends nothing that changes a meter: it goes on unrecorded.
    m_allowed = kind == RecordKind::Watch || !m_recording->required;
    if (m_allowed && m_warn)
        m_warn(kNotRecorded.arg(m_problem));
}

OperationRecorder::~OperationRecorder()
{
    FinishInterrupted(false);
}

void OperationRecorder::FinishInterrupted(bool byUser)
{
    if (!m_active || m_finished)
        return;
    if (byUser) {
        // Nothing that changes the meter on the line: it is as it was.
        // Otherwise the change may have been taken, or half taken.
        const bool open = m_kind == RecordKind::Change && m_changing;
        Finish(open ? record::Outcome::Unknown : record::Outcome::Aborted, texts::kRecordUserAbort);
        return;
    }
    Finish(m_kind == RecordKind::Change ? record::Outcome::Unknown : record::Outcome::Failed, kEndedByError);
}

void OperationRecorder::SetOperation(const QString &operation, const QString &parameters)
{
    m_entry.operation = operation;
    m_entry.parameters = parameters;
}

void OperationRecorder::Sending(const QByteArray &tx)
{
    m_changing = m_changing || m_changeNext;
    if (!m_active || m_kind != RecordKind::Change)
        return;
    m_entry.telegrams.append({tx, QByteArray(), texts::kRecordAwaitingAnswer});
    ++m_pending;
    Keep();
}

void OperationRecorder::AddTelegrams(const QList<record::Telegram> &telegrams)
{
    if (!m_active)
        return;
    m_entry.telegrams.resize(m_entry.telegrams.size() - m_pending);
    m_pending = 0;
    m_entry.telegrams += telegrams;
    if (m_kind == RecordKind::Change)
        Keep();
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

void OperationRecorder::SetSelectedMeter(const QString &id, const QString &manufacturer, const QString &medium)
{
    if (!m_active || m_meterSet)
        return;
    m_entry.meterId = id;
    m_entry.manufacturer = manufacturer;
    m_entry.medium = medium;
}

void OperationRecorder::SetValues(const QList<record::Value> &values)
{
    m_entry.values = values;
}

void OperationRecorder::AppendValues(const QList<record::Value> &values)
{
    if (!m_active)
        return;
    const qsizetype first = m_entry.values.size();
    m_entry.values += values;
    // A value the store missed is in the entry still: its completion
    // writes them all.
    if (m_id && !m_recording->store->AppendValues(*m_id, first, values) && m_warn)
        m_warn(kNotRecorded.arg(m_recording->store->LastError()));
}

bool OperationRecorder::Keep()
{
    if (!m_active || m_kind != RecordKind::Change || !m_id)
        return true;
    return Kept(m_recording->store->Progress(*m_id, m_entry));
}

bool OperationRecorder::Kept(bool ok)
{
    if (ok)
        return true;
    if (m_incomplete.isEmpty())
        m_incomplete = m_recording->store->LastError();
    return false;
}

void OperationRecorder::Finish(record::Outcome outcome, const QString &message, const QList<record::Value> &values)
{
    if (!m_active || m_finished)
        return;
    m_finished = true;
    m_entry.end = QDateTime::currentDateTimeUtc();
    m_entry.outcome = outcome;
    m_entry.message = message;
    if (!values.isEmpty() || m_kind == RecordKind::Read || m_kind == RecordKind::Scan)
        m_entry.values = values;
    // An answer that never came leaves its telegram as sent.
    m_pending = 0;
    Store();
}

void OperationRecorder::Store()
{
    record::Store *store = m_recording->store;
    if (m_kind == RecordKind::Watch && m_id) {
        if (!store->Complete(*m_id, m_entry) && m_warn)
            m_warn(kNotRecorded.arg(store->LastError()));
        return;
    }
    if (m_kind == RecordKind::Change) {
        // A change refused for want of a record, or let through without
        // one, has nothing to complete. Once completed, a step that could
        // not be kept on the way no longer matters.
        if (!m_id)
            return;
        m_incomplete.clear();
        Kept(store->Complete(*m_id, m_entry));
        return;
    }
    QString problem;
    if (!store)
        problem = m_recording->unavailable;
    else if (!store->Add(m_entry))
        problem = store->LastError();
    if (!problem.isEmpty() && m_warn)
        m_warn(kNotRecorded.arg(problem));
}

} // namespace session
