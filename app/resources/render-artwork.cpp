// Build-time host tool: renders the program's SVG artwork to PNG at 1x and 2x for the resource file.
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

namespace {

// Transparent pixels stay transparent only in a premultiplied image painted from a cleared start.
bool render(QSvgRenderer& renderer, const QSize& size, const QString& path) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return image.save(path, "PNG");
}

} // namespace

// Usage: render-artwork <output directory> <file.svg>...
// Writes <name>.png at the drawing's own size and <name>@2x.png at twice that size for each file.
int main(int argc, char** argv) {
    // A build machine has no display; the drawings need no fonts from one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        err << "usage: render-artwork <output directory> <file.svg>...\n";
        return 2;
    }
    const QString outputDirectory = arguments.at(1);
    for (int i = 2; i < arguments.size(); ++i) {
        const QString source = arguments.at(i);
        QSvgRenderer renderer(source);
        const QSize size = renderer.defaultSize();
        // An unreadable drawing must stop the build rather than leave a blank picture in the program.
        if (!renderer.isValid() || size.isEmpty()) {
            err << source << ": not a drawable SVG file with a width and a height\n";
            return 1;
        }
        const QString base = outputDirectory + QLatin1Char('/') + QFileInfo(source).completeBaseName();
        if (!render(renderer, size, base + QStringLiteral(".png")) ||
            !render(renderer, size * 2, base + QStringLiteral("@2x.png"))) {
            err << source << ": cannot write the PNG files under " << outputDirectory << '\n';
            return 1;
        }
    }
    return 0;
}
