#include "confirmation.h"

#include "mbus_frame.h"
#include "write_flow.h"

#include <functional>

namespace confirm {

namespace {

using session::WriteValue;

QList<SentValue> Listed(const meter::WriteInput &sent, const std::function<QString(WriteValue)> &held)
{
    QList<SentValue> values;
    for (const WriteValue v : session::ChangedValues(sent)) {
        const QString after = session::WrittenValueText(v, sent);
        // A value given without a value (a characteristic without a
        // selection) adds nothing to the telegram's own bits.
        if (after.isEmpty())
            continue;
        QString before = held(v);
        if (before.isEmpty())
            before = QStringLiteral("?");
        values.append({session::WriteValueLabel(v), before, after, v == WriteValue::Clock || before != after});
    }
    return values;
}

QString Lines(const QList<SentValue> &values)
{
    QString text;
    for (const SentValue &v : values)
        text += QStringLiteral("\r\n")
            + (v.changes ? texts::kConfirmChange.arg(v.label, v.before, v.after)
                         : texts::kConfirmUnchanged.arg(v.label, v.after));
    return text + QStringLiteral("\r\n\r\n") + texts::kConfirmWriteQuestion;
}

} // namespace

QList<SentValue> SentValues(const meter::WriteInput &sent, const TMeterHeader &header, const QByteArray &answer)
{
    return Listed(sent, [&](WriteValue v) { return session::HeldValueText(v, header, answer); });
}

QList<SentValue> SentValues(const meter::WriteInput &sent)
{
    return Listed(sent, [](WriteValue) { return QString(); });
}

bool ChangesMeter(const QList<SentValue> &values)
{
    for (const SentValue &v : values)
        if (v.changes)
            return true;
    return false;
}

QString WriteQuestion(uint8_t address, const QString &idRead, const QList<SentValue> &values)
{
    return texts::kConfirmWriteTarget.arg(address).arg(idRead) + Lines(values);
}

QString BroadcastWriteQuestion(const QList<SentValue> &values)
{
    return texts::kConfirmBroadcastTarget + Lines(values);
}

QString BaudQuestion(uint8_t address, int baud)
{
    return texts::kConfirmBaudQuestion.arg(address).arg(baud);
}

QString ResetQuestion(uint8_t address)
{
    return address == mbus::kAddressBroadcast ? texts::kConfirmResetAllQuestion
                                              : texts::kConfirmResetQuestion.arg(address);
}

QString RtcQuestion(uint8_t address, bool on)
{
    return (on ? texts::kConfirmRtcOnQuestion : texts::kConfirmRtcOffQuestion).arg(address);
}

QString ValueLabel(session::WriteValue value)
{
    return session::WriteValueLabel(value);
}

} // namespace confirm
