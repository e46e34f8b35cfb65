#pragma once
// The address of the next exchange, as both front ends check it: 0-250, 254
// (any single meter) and 255 (the broadcast) are taken, anything else is
// refused with the same message. One table for the window's address field
// and the command line's --address.

#include <QString>
#include <QTest>

inline void AddressCases()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address");  // -1: refused
    QTest::newRow("254") << "254" << 254;
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("250") << "250" << 250;
    QTest::newRow("255, the broadcast") << "255" << 255;
    QTest::newRow("251") << "251" << -1;
    QTest::newRow("253") << "253" << -1;
    QTest::newRow("999") << "999" << -1;
    QTest::newRow("three blanks") << "   " << -1;
}

inline const QString kAddressRefusal = QStringLiteral("M-Bus Adresse ungültig! Gültiger Bereich 0..250 oder 254 (255)");
