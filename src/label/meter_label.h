#pragma once
// The label stuck on a programmed meter: its ID as text and as a Code 128
// barcode, the manufacturer, the ratings, the fabrication date and the
// series it was programmed in.

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>

class QPainter;

struct MeterLabel {
    QString series;          // the series' name
    uint32_t id = 0;         // identification number, 0..99999999, shown with its 8 digits
    QString manufacturer;    // three letters, "QZR"
    QString ratedCurrent;    // the ratings as the meter's reading shows them: "A1"
    QString inputVoltage;    // "U3"
    QString deviceType;      // "K2250"
    QString fabricationDate; // as the reading shows it: "01.12.26"
    QSizeF sizeMm{62, 29};   // the label stock, width x height in mm
};

// The ID's eight digits, leading zeros kept: what the barcode encodes.
QString LabelIdText(const MeterLabel &label);

// Paints the label into area (painter coordinates that are device pixels, so
// the bars fall on whole pixels). The layout follows the area's height and
// width, so a larger label stock gets larger text and bars. An ID beyond
// eight digits gets no barcode (WriteLabelPdf refuses it).
void PaintLabel(QPainter &painter, const QRectF &area, const MeterLabel &label);

// A one-page PDF of exactly the label's size, no margins. False with a
// German message when the ID has more than eight digits or the file cannot
// be written.
bool WriteLabelPdf(const MeterLabel &label, const QString &path, QString *error);

// The label as an image at dpi dots per inch, white background, for previews.
QImage LabelImage(const MeterLabel &label, int dpi);
