#!/bin/sh
# Draws images/logo.png, the application and window icon, with QPainter; run it again after changing the drawing.
# Needs a C++ compiler, pkg-config and the Qt 5 development files (qtbase5-dev).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/draw.cpp" <<'CPP'
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int size = 256;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Tile: a rounded square in a deep teal.
    QLinearGradient tile(0, 0, 0, size);
    tile.setColorAt(0, QColor(0x1f, 0x8a, 0x8c));
    tile.setColorAt(1, QColor(0x0f, 0x4c, 0x5c));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, size - 16, size - 16), 44, 44);

    // Printed layers: three stacked bars, narrowing upwards.
    const QColor layer(0xf4, 0xf1, 0xe8);
    p.setBrush(layer);
    p.drawRoundedRect(QRectF(52, 182, 152, 22), 8, 8);
    p.drawRoundedRect(QRectF(68, 154, 120, 22), 8, 8);
    p.drawRoundedRect(QRectF(84, 126, 88, 22), 8, 8);

    // The nozzle above them, laying down the next layer.
    QPainterPath nozzle;
    nozzle.moveTo(96, 44);
    nozzle.lineTo(160, 44);
    nozzle.lineTo(160, 76);
    nozzle.lineTo(140, 102);
    nozzle.lineTo(116, 102);
    nozzle.lineTo(96, 76);
    nozzle.closeSubpath();
    p.setBrush(QColor(0xff, 0xb3, 0x47));
    p.drawPath(nozzle);
    p.drawEllipse(QPointF(128, 112), 6, 6);
    p.end();

    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
CPP

# shellcheck disable=SC2046
c++ -std=c++17 -fPIC -o "$work/draw" "$work/draw.cpp" $(pkg-config --cflags --libs Qt5Gui)
QT_QPA_PLATFORM=offscreen "$work/draw" "$here/logo.png"
echo "wrote $here/logo.png"
