// The meter's label as a printer and a scanner see it: the PDF's page is the
// label stock's size and its text what the label says, and the barcode a
// real reader (zbarimg) decodes from the painted label is the meter's ID
// with all eight digits.

#include "meter_label.h"
#include "pdf_text.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

MeterLabel SampleLabel(uint32_t id, QSizeF sizeMm = {62, 29})
{
    MeterLabel label;
    label.series = QStringLiteral("Linie 3 Dezember");
    label.id = id;
    label.manufacturer = QStringLiteral("QZR");
    label.ratedCurrent = QStringLiteral("A1");
    label.inputVoltage = QStringLiteral("U3");
    label.deviceType = QStringLiteral("K2250");
    label.fabricationDate = QStringLiteral("01.12.26");
    label.sizeMm = sizeMm;
    return label;
}

// What zbarimg reads from an image file: one line per symbol found.
QStringList ScannedCodes(const QString &imagePath)
{
    QProcess zbarimg;
    zbarimg.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), imagePath});
    if (!zbarimg.waitForFinished(10000))
        return {QStringLiteral("zbarimg did not finish: ") + zbarimg.errorString()};
    return QString::fromUtf8(zbarimg.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestLabel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void barcodeReadsAsId_data();
    void barcodeReadsAsId();
    void pdfIsLabel_data();
    void pdfIsLabel();
    void pdfRefused_data();
    void pdfRefused();

private:
    QTemporaryDir dir_;
};

void TestLabel::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty(),
             "zbarimg missing: run scripts/setup (zbar-tools)");
}

void TestLabel::barcodeReadsAsId_data()
{
    QTest::addColumn<uint32_t>("id");
    QTest::addColumn<QSizeF>("sizeMm");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("expected");
    // Label printers print at 203 or 300 dpi; leading zeros are part of the ID.
    QTest::newRow("series ID, 300 dpi") << 27000001u << QSizeF(62, 29) << 300 << "27000001";
    QTest::newRow("series ID, 203 dpi") << 27000001u << QSizeF(62, 29) << 203 << "27000001";
    QTest::newRow("leading zeros") << 42u << QSizeF(62, 29) << 300 << "00000042";
    QTest::newRow("zero") << 0u << QSizeF(62, 29) << 300 << "00000000";
    QTest::newRow("largest") << 99999999u << QSizeF(62, 29) << 203 << "99999999";
    QTest::newRow("odd digit pairs") << 1234567u << QSizeF(62, 29) << 300 << "01234567";
    QTest::newRow("larger stock") << 27000099u << QSizeF(100, 50) << 300 << "27000099";
    QTest::newRow("small stock") << 30000001u << QSizeF(40, 20) << 300 << "30000001";
}

void TestLabel::barcodeReadsAsId()
{
    QFETCH(uint32_t, id);
    QFETCH(QSizeF, sizeMm);
    QFETCH(int, dpi);
    QFETCH(QString, expected);
    const MeterLabel label = SampleLabel(id, sizeMm);
    QCOMPARE(LabelIdText(label), expected);
    const QImage image = LabelImage(label, dpi);
    QCOMPARE(image.size(), QSize(qRound(sizeMm.width() / 25.4 * dpi), qRound(sizeMm.height() / 25.4 * dpi)));
    const QString png = dir_.filePath(expected + QStringLiteral(".png"));
    QVERIFY(image.save(png));
    QCOMPARE(ScannedCodes(png), QStringList{expected});
}

void TestLabel::pdfIsLabel_data()
{
    QTest::addColumn<uint32_t>("id");
    QTest::addColumn<QSizeF>("sizeMm");
    QTest::newRow("default 62 x 29") << 27000001u << MeterLabel{}.sizeMm;
    QTest::newRow("100 x 50") << 4711u << QSizeF(100, 50);
    QTest::newRow("38 x 90 upright") << 99999999u << QSizeF(38, 90);
}

void TestLabel::pdfIsLabel()
{
    QFETCH(uint32_t, id);
    QFETCH(QSizeF, sizeMm);
    const QString path = dir_.filePath(QStringLiteral("label.pdf"));
    QString error;
    const MeterLabel label = SampleLabel(id, sizeMm);
    QVERIFY2(WriteLabelPdf(label, path, &error), qPrintable(error));
    QFile pdf(path);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    // One page, and its media box (in points, 1/72 inch; Qt keeps whole
    // points, within 0.18 mm) is the label.
    QCOMPARE(bytes.count("/Type /Page\n") + bytes.count("/Type /Page "), 1);
    static const QRegularExpression mediaBox(QStringLiteral(R"(/MediaBox \[0 0 ([\d.]+) ([\d.]+)\])"));
    const QRegularExpressionMatch box = mediaBox.match(QString::fromLatin1(bytes));
    QVERIFY2(box.hasMatch(), "no media box");
    constexpr double kPointsPerMm = 72 / 25.4;
    QVERIFY(qAbs(box.captured(1).toDouble() - sizeMm.width() * kPointsPerMm) < 0.5);
    QVERIFY(qAbs(box.captured(2).toDouble() - sizeMm.height() * kPointsPerMm) < 0.5);
    // What a PDF reader finds as the page's text, line by line.
    const QStringList expected{
        QStringLiteral("Serie Linie 3 Dezember"),
        QStringLiteral("Hersteller QZR"),
        QStringLiteral("ID ") + QStringLiteral("%1").arg(id, 8, 10, QLatin1Char('0')),
        QStringLiteral("Nennstrom A1 · Eingangsspannung U3 · Gerätetyp K2250"),
        QStringLiteral("Fabrikationsdatum 01.12.26"),
    };
    QCOMPARE(pdf_text::PageText(bytes), expected);
}

void TestLabel::pdfRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<uint32_t>("id");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder missing") << QStringLiteral("missing-folder/label.pdf") << 27000001u
                                    << QStringLiteral("die Datei lässt sich nicht anlegen (");
    QTest::newRow("nine digits") << QStringLiteral("nine-digits.pdf") << 100000000u
                                 << QStringLiteral("die ID hat mehr als 8 Ziffern");
}

void TestLabel::pdfRefused()
{
    QFETCH(QString, path);
    QFETCH(uint32_t, id);
    QFETCH(QString, reason);
    path = dir_.filePath(path);
    QString error;
    QVERIFY(!WriteLabelPdf(SampleLabel(id), path, &error));
    const QString start = QStringLiteral("Etikett %1 lässt sich nicht schreiben: ").arg(path);
    QVERIFY2(error.startsWith(start + reason), qPrintable(error));
    QVERIFY(!QFile::exists(path));
}

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    TestLabel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_label.moc"
