// The masked edit field with the window's masks under arbitrary editing:
// typed characters, editing keys, paste and cut, texts set by the program,
// cursor and selection moves, Esc, Enter, leaving the field.
//
// Checked after every step: the field shows a text of the mask's length with
// every literal in its place, Text() is what the mask makes of it, and the
// cursor stays inside. A masked text of another length would shift every
// value behind it for the encoders.

#include "fuzz_check.h"
#include "maskedit.h"
#include "window_masks.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

// The editing steps of the failing input, for the report.
QStringList g_steps;

QString Quoted(const QString &text)
{
    QString q;
    for (QChar c : text)
        q += c.unicode() >= 0x20 && c.unicode() < 0x7F ? QString(c) : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return u'"' + q + u'"';
}

QApplication &App()
{
    static QApplication *app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_maskedit_widget";
        static char *argv[] = {name, nullptr};
        // Font warnings of the offscreen platform say nothing about the mask.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        return new QApplication(argc, argv);
    }();
    return *app;
}

void Key(TMaskEdit &edit, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(&edit, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(&edit, &release);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    App();
    fuzzcheck::g_target = "fuzz_maskedit_widget";
    fuzzcheck::g_report = [] {
        for (const QString &step : g_steps)
            std::fprintf(stderr, "  %s\n", qPrintable(step));
    };
    FuzzedDataProvider in(data, size);

    // A window mask under editing. One field serves every input (making a
    // widget costs more than the edits); taking the mask and a text set by
    // the program and then the focus gives it the same state each time.
    static TMaskEdit *edit = new TMaskEdit;
    const QString maskText = QString::fromLatin1(kWindowMasks[in.ConsumeIntegralInRange<size_t>(0, kWindowMasks.size() - 1)]);
    edit->SetEditMask(maskText);
    const TEditMask mask(maskText);
    const QString initial = TakeText(in, 20);
    edit->SetText(initial);
    g_steps = QStringList{QStringLiteral("mask %1, SetText %2 -> %3").arg(Quoted(maskText), Quoted(initial), Quoted(edit->text()))};
    // Keys reach a field only once it has the focus; Esc goes back to the
    // text it had then.
    QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(edit, &focus);

    const int steps = in.ConsumeIntegralInRange(0, 40);
    for (int s = 0; s < steps && in.remaining_bytes() > 0; ++s) {
        const int kind = in.ConsumeIntegralInRange(0, 14);
        QString detail;
        const int cursorBefore = edit->cursorPosition();
        const QString selectionBefore = edit->hasSelectedText() ? QStringLiteral(" sel %1+%2").arg(edit->selectionStart()).arg(edit->selectedText().size()) : QString();
        switch (kind) {
        case 0: {
            const QString typed = TakeText(in, 4);
            detail = Quoted(typed);
            Key(*edit, typed.isEmpty() ? 0 : typed[0].unicode(), Qt::NoModifier, typed);
            break;
        }
        case 1: Key(*edit, Qt::Key_Backspace); break;
        case 2: Key(*edit, Qt::Key_Delete); break;
        case 3: Key(*edit, Qt::Key_Left, in.ConsumeBool() ? Qt::ShiftModifier : Qt::NoModifier); break;
        case 4: Key(*edit, Qt::Key_Right, in.ConsumeBool() ? Qt::ShiftModifier : Qt::NoModifier); break;
        case 5: Key(*edit, in.ConsumeBool() ? Qt::Key_Home : Qt::Key_End); break;
        case 6: Key(*edit, Qt::Key_Escape); break;
        case 7: Key(*edit, Qt::Key_Return); break;
        case 8:
            detail = TakeText(in, 24);
            QApplication::clipboard()->setText(detail);
            detail = Quoted(detail);
            Key(*edit, Qt::Key_V, Qt::ControlModifier);
            break;
        case 9: Key(*edit, Qt::Key_X, Qt::ControlModifier); break;
        case 10:
            detail = TakeText(in, 20);
            edit->SetText(detail);
            detail = Quoted(detail);
            break;
        case 11: edit->setCursorPosition(in.ConsumeIntegralInRange(-2, 24)); break;
        case 12: edit->setSelection(in.ConsumeIntegralInRange(-2, 24), in.ConsumeIntegralInRange(-24, 24)); break;
        case 13: {
            // Leaving the field and coming back.
            QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
            QCoreApplication::sendEvent(edit, &out);
            QCoreApplication::processEvents();
            QFocusEvent back(QEvent::FocusIn, Qt::TabFocusReason);
            QCoreApplication::sendEvent(edit, &back);
            break;
        }
        default: {
            // A key the mask does not handle itself, with any modifiers.
            const int key = in.ConsumeIntegralInRange(0x20, 0x7E);
            const auto modifiers = Qt::KeyboardModifiers(in.ConsumeIntegralInRange(0, 7) << 25);
            detail = QStringLiteral("key %1 modifiers %2").arg(key).arg(int(modifiers), 0, 16);
            Key(*edit, key, modifiers, QString(QChar(key)));
            break;
        }
        }
        g_steps.append(QStringLiteral("step %1 %2 (cursor %3%4) -> %5").arg(kind).arg(detail).arg(cursorBefore).arg(selectionBefore, Quoted(edit->text())));
        REQUIRE(Shaped(mask, edit->text()));
        REQUIRE(edit->Text() == mask.Normalize(edit->text()));
        REQUIRE(edit->cursorPosition() >= 0 && edit->cursorPosition() <= mask.Length());
    }
    // A refused exit takes the focus back from a posted call: let it run
    // before the next input.
    QCoreApplication::processEvents();
    return 0;
}
