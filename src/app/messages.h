#pragma once
// Message boxes: every message of the program goes through ShowMessage, a
// modal box with the text, the caption and an OK button only, without icon;
// every question before a change to a meter through Confirm.

#include <QString>

#include <functional>

using ShowMessageFunction = std::function<void(const QString &text, const QString &caption)>;

// When set, ShowMessage calls this instead of opening a box (tests record the
// messages with it).
extern ShowMessageFunction ShowMessageHook;

void ShowMessage(const QString &text, const QString &caption);

using ConfirmFunction = std::function<bool(const QString &text, const QString &caption)>;

// When set, Confirm calls this instead of asking (tests answer with it).
extern ConfirmFunction ConfirmHook;

// A modal question without icon: the text, the caption and the buttons
// `accept` ("Schreiben" when empty) and "Abbrechen". The focus starts on
// "Abbrechen"; Enter accepts, Esc cancels (as does closing the box). True
// for `accept`.
bool Confirm(const QString &text, const QString &caption, const QString &accept = QString());

class QMessageBox;
class QWidget;
// The box Confirm opens, with `accept` as its default button.
QMessageBox *ConfirmationBox(const QString &text, const QString &caption, QWidget *parent,
                             const QString &accept = QString());
