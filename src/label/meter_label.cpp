#include "meter_label.h"

#include "label_texts.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <zint.h>

#include <algorithm>
#include <memory>

namespace {

constexpr uint32_t kLargestId = 99999999;

// The rows of the label from top to bottom, as shares of the height of a
// label of the default stock's shape (62 x 29 mm): text rows are sized so
// that there the small rows still read at about 8 pt, the ID at about 15 pt.
// The bars take what the text rows leave.
constexpr double kShape = 29.0 / 62.0;
constexpr double kMargin = 0.045;
constexpr double kGap = 0.015;
constexpr double kHeaderRow = 0.11;
constexpr double kIdRow = 0.19;
constexpr double kDetailRow = 0.10;
constexpr double kTextRows = kHeaderRow + kIdRow + 2 * kDetailRow + 4 * kGap;

// Liberation Sans is on every machine the setup script prepares; the others
// stand in elsewhere.
QFont LabelFont(bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setBold(bold);
    return font;
}

// text in one line inside row: as large as the row's height allows, smaller
// where it would not fit the row's width (never cut off).
void DrawFittedText(QPainter &painter, const QRectF &row, const QString &text, Qt::Alignment align, bool bold)
{
    QFont font = LabelFont(bold);
    font.setPixelSize(std::max(1, int(row.height())));
    const QFontMetricsF metrics(font, painter.device());
    double scale = row.height() / metrics.height();
    const double width = metrics.horizontalAdvance(text) * scale;
    if (width > row.width())
        scale *= row.width() / width;
    font.setPixelSize(std::max(1, int(row.height() * scale)));
    painter.setFont(font);
    painter.drawText(row, int(align | Qt::AlignVCenter) | Qt::TextSingleLine | Qt::TextDontClip, text);
}

using Symbol = std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)>;

// The ID's Code 128 symbol as zint lays it out: bars as rectangles, the
// quiet zones Code 128 needs (ten modules each side) included in its width.
// Null when zint refuses the data.
Symbol EncodeId(const QString &digits)
{
    Symbol symbol(ZBarcode_Create(), &ZBarcode_Delete);
    if (!symbol)
        return {nullptr, &ZBarcode_Delete};
    symbol->symbology = BARCODE_CODE128;
    symbol->show_hrt = 0; // the ID is printed above the bars, larger
    symbol->output_options |= BARCODE_QUIET_ZONES;
    const QByteArray data = digits.toLatin1();
    if (ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char *>(data.constData()), int(data.size())) >=
            ZINT_ERROR ||
        ZBarcode_Buffer_Vector(symbol.get(), 0) >= ZINT_ERROR || !symbol->vector)
        return {nullptr, &ZBarcode_Delete};
    return symbol;
}

// The symbol's bars across area, centred, every module the same whole number
// of pixels wide so that the bars print crisp and keep their exact ratios
// (a reader tells 1 to 4 module wide bars apart). Code 128's stop pattern
// always holds a bar one module wide: the narrowest bar is the module.
void DrawBarcode(QPainter &painter, const QRectF &area, const zint_vector &vector)
{
    float module = vector.width;
    for (const zint_vector_rect *bar = vector.rectangles; bar; bar = bar->next)
        module = std::min(module, bar->width);
    const double modules = vector.width / module;
    const int pixelsPerModule = std::max(1, int(area.width() / modules));
    const int left = qRound(area.center().x() - modules * pixelsPerModule / 2);
    const double scaleY = area.height() / vector.height;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const zint_vector_rect *bar = vector.rectangles; bar; bar = bar->next) {
        const int top = qRound(area.top() + bar->y * scaleY);
        const int bottom = qRound(area.top() + (bar->y + bar->height) * scaleY);
        painter.fillRect(QRect(left + qRound(bar->x / module) * pixelsPerModule, top,
                               qRound(bar->width / module) * pixelsPerModule, bottom - top),
                         Qt::black);
    }
    painter.restore();
}

QString Captioned(const QString &caption, const QString &value)
{
    return caption + QLatin1Char(' ') + value;
}

} // namespace

QString LabelIdText(const MeterLabel &label)
{
    return QStringLiteral("%1").arg(label.id, 8, 10, QLatin1Char('0'));
}

void PaintLabel(QPainter &painter, const QRectF &area, const MeterLabel &label)
{
    using namespace label::texts;
    // Text grows with the label but not beyond what the default shape would
    // give for the area's width, so an upright label gets taller bars rather
    // than text too wide for its rows.
    const double height = std::min(area.height(), area.width() * kShape);
    const double margin = kMargin * height;
    const QRectF inner = area.adjusted(margin, margin, -margin, -margin);
    const double barcodeRow = (inner.height() - kTextRows * height) / height;
    double top = inner.top();
    const auto nextRow = [&](double share) {
        const QRectF row(inner.left(), top, inner.width(), share * height);
        top += (share + kGap) * height;
        return row;
    };

    painter.save();
    painter.setPen(Qt::black);
    const QRectF header = nextRow(kHeaderRow);
    // The series' name gets the larger part; "Hersteller QZR" needs about a third.
    const QRectF series(header.topLeft(), QSizeF(header.width() * 0.64, header.height()));
    const QRectF manufacturer(series.topRight(), header.bottomRight());
    DrawFittedText(painter, series, Captioned(kSeries, label.series), Qt::AlignLeft, true);
    DrawFittedText(painter, manufacturer, Captioned(kManufacturer, label.manufacturer), Qt::AlignRight, false);
    const QString id = LabelIdText(label);
    DrawFittedText(painter, nextRow(kIdRow), Captioned(kId, id), Qt::AlignHCenter, true);
    const QRectF bars = nextRow(barcodeRow);
    if (label.id <= kLargestId)
        if (const Symbol symbol = EncodeId(id))
            DrawBarcode(painter, bars, *symbol->vector);
    const QString ratings = Captioned(kRatedCurrent, label.ratedCurrent) + QStringLiteral(" · ") +
                            Captioned(kInputVoltage, label.inputVoltage) + QStringLiteral(" · ") +
                            Captioned(kDeviceType, label.deviceType);
    DrawFittedText(painter, nextRow(kDetailRow), ratings, Qt::AlignLeft, false);
    DrawFittedText(painter, nextRow(kDetailRow), Captioned(kFabricationDate, label.fabricationDate), Qt::AlignLeft,
                   false);
    painter.restore();
}

bool WriteLabelPdf(const MeterLabel &label, const QString &path, QString *error)
{
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = label::texts::kPdfNotWritten.arg(path, reason);
        return false;
    };
    if (label.id > kLargestId)
        return fail(label::texts::kBadId);
    // Written aside and renamed when complete: a label file that exists is
    // a whole label, never the start of one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(label::texts::kPdfNotCreated.arg(file.errorString()));
    QPdfWriter writer(&file);
    writer.setPageSize(QPageSize(label.sizeMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    writer.setTitle(label.series + QLatin1Char(' ') + LabelIdText(label));
    QPainter painter(&writer);
    PaintLabel(painter, QRectF(0, 0, writer.width(), writer.height()), label);
    if (!painter.end() || !file.commit())
        return fail(label::texts::kPdfNotCreated.arg(file.errorString()));
    return true;
}

QImage LabelImage(const MeterLabel &label, int dpi)
{
    constexpr double kMmPerInch = 25.4;
    const QSize pixels(qRound(label.sizeMm.width() / kMmPerInch * dpi),
                       qRound(label.sizeMm.height() / kMmPerInch * dpi));
    QImage image(pixels, QImage::Format_RGB32);
    const int dotsPerMeter = qRound(dpi / kMmPerInch * 1000);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    PaintLabel(painter, QRectF(QPointF(0, 0), QSizeF(pixels)), label);
    return image;
}
