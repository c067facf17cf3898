// Scales the committed 512 x 512 application icon into the sizes of the freedesktop hicolor
// icon theme, so desktops find a sharp icon at every size without scaling it themselves:
//   make_theme_icons <icon-512.png> <theme-dir> <icon-name> <size>...
// writes <theme-dir>/<size>x<size>/apps/<icon-name>.png for each size.
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: make_theme_icons <icon.png> <theme-dir> <icon-name> <size>...\n");
        return 2;
    }
    const QString sourcePath = QString::fromLocal8Bit(argv[1]);
    const QString themeDir = QString::fromLocal8Bit(argv[2]);
    const QString iconName = QString::fromLocal8Bit(argv[3]);

    const QImage source(sourcePath);
    if (source.isNull()) {
        std::fprintf(stderr, "make_theme_icons: could not read %s\n", qPrintable(sourcePath));
        return 1;
    }
    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size <= 0 || size > source.width()) {
            std::fprintf(stderr, "make_theme_icons: bad size %s\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(themeDir).arg(size);
        const QString file = dir + QLatin1Char('/') + iconName + QStringLiteral(".png");
        // Smooth scaling of a premultiplied image keeps the rounded corners' alpha clean.
        const QImage scaled = source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                  .scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_ARGB32);
        if (!QDir().mkpath(dir) || !scaled.save(file, "PNG")) {
            std::fprintf(stderr, "make_theme_icons: could not write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
