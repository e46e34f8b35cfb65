#pragma once
// The commands that follow a user action with a telegram of their own give
// a meter still busy with the previous exchange 200 ms first, in both front
// ends; the read and the application reset send at once. One table for the
// window and the command line; each maps a command to its own way of
// starting it.

#include <QString>
#include <QTest>

inline constexpr int kCommandPauseMs = 200;

inline void CommandPauseCases()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("factory");  // needs the factory mode
    QTest::newRow("write") << "write" << false;
    QTest::newRow("freeze") << "freeze" << false;
    QTest::newRow("RTC calibration on") << "rtc on" << true;
    QTest::newRow("RTC calibration off") << "rtc off" << true;
}
