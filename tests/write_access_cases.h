#pragma once
// The write-access rule both front ends share, as one table: a value in the
// configuration file that is not eight hex digits refuses every write that
// carries factory values (the manufacturer block), with the same message,
// and nothing is sent; a write without factory values is not affected.

#include <QByteArray>
#include <QTest>

inline void WriteAccessCases()
{
    QTest::addColumn<QByteArray>("value");   // [Data] WriteAccess
    QTest::addColumn<bool>("factoryValues"); // the write carries the manufacturer block
    QTest::addColumn<bool>("refused");
    QTest::newRow("seven digits, factory values") << QByteArray("A1B2C3D") << true << true;
    QTest::newRow("not hex, factory values") << QByteArray("A1B2C3DX") << true << true;
    QTest::newRow("seven digits, no factory values") << QByteArray("A1B2C3D") << false << false;
    QTest::newRow("eight digits, factory values") << QByteArray("A1B2C3D4") << true << false;
}

// The message of a refusal, for the file `iniPath` holding `value`.
inline QString WriteAccessRefusal(const QString &iniPath, const QByteArray &value)
{
    return "Ungültiger Schreibzugriffswert in " + iniPath + ", [Data] WriteAccess: " + QString::fromLatin1(value)
        + " (8 Hex-Ziffern)\r\nWerkswerte werden erst nach der Korrektur geschrieben.";
}
