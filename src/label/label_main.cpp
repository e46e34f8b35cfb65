// qzrmbus-label: writes the label of a meter a series programmed, from the
// answer it gave when read back, as a PDF. A program of its own so that
// painting (Qt Gui, fonts) is loaded only where a label is made, never by
// every start of qzrmbus-cli.
//
//   qzrmbus-label SERIES WIDTH_MM HEIGHT_MM ANSWER_HEX OUTPUT.pdf
#include "mbus_frame.h"
#include "meter_answer.h"
#include "series_label.h"

#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    // A PDF needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 6) {
        QTextStream(stderr) << "Aufruf: qzrmbus-label SERIE BREITE_MM HOEHE_MM ANTWORT_HEX DATEI.pdf" << Qt::endl;
        return 2;
    }
    const QByteArray answer = QByteArray::fromHex(args[4].toLatin1());
    const MeterLabel label = SeriesMeterLabel(args[1], meter::AnswerHeader(answer), answer,
                                              QSizeF(args[2].toDouble(), args[3].toDouble()));
    QString error;
    if (!WriteLabelPdf(label, args[5], &error)) {
        QTextStream(stderr) << error << Qt::endl;
        return 1;
    }
    return 0;
}
