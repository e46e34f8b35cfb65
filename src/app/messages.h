#pragma once
// Message boxes: every message of the program goes through ShowMessage, a
// modal box with the text, the caption and an OK button only, without icon.

#include <QString>

#include <functional>

using ShowMessageFunction = std::function<void(const QString &text, const QString &caption)>;

// When set, ShowMessage calls this instead of opening a box (tests record the
// messages with it).
extern ShowMessageFunction ShowMessageHook;

void ShowMessage(const QString &text, const QString &caption);
