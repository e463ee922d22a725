// Preview of the four skins: the frameless dialog in its shadow frame with a sample of every
// styled widget.
//
//   skin-preview [--skin white|dark|blue|vip] [--dpi N] [--screenshot FILE] [--backdrop COLOR]
//
// --dpi simulates another screen density (default: the primary screen's). --screenshot renders
// the whole frame, shadow included, over the backdrop colour ("none" keeps the transparency),
// saves it as FILE and exits.

#include "previewdialog.h"

#include "tavmfc/dpiscale.h"
#include "tavmfc/qshadowwnd.h"
#include "tavmfc/qstylesheetloader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPainter>
#include <QScreen>
#include <QTextStream>
#include <QTimer>

namespace {

// Renders the frame and its child widgets into an image file and returns 0, or 1 with a message on
// stderr when the file can't be written. QImage picks the file format from the suffix of the path,
// so a suffix it doesn't know fails as well.
int saveScreenshot(QWidget *frame, const QString &path, const QString &backdrop)
{
    // grab() paints the widgets themselves instead of copying the screen, so windows lying over
    // the preview don't get into the picture.
    const QPixmap shot = frame->grab();
    QImage image(shot.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it is filled before the half-transparent shadow
    // is blended over it.
    image.fill(backdrop == QLatin1String("none") ? QColor(Qt::transparent) : QColor(backdrop));
    // The temporary painter ends with this statement, so painting is finished before the image is
    // saved.
    QPainter(&image).drawPixmap(0, 0, shot);
    if (!image.save(path)) {
        QTextStream(stderr) << "cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows the dialog skins."));
    parser.addHelpOption();
    const QCommandLineOption skinOption(QStringLiteral("skin"), QStringLiteral("white, dark, blue or vip."),
                                        QStringLiteral("name"), QStringLiteral("white"));
    const QCommandLineOption dpiOption(QStringLiteral("dpi"), QStringLiteral("Screen density to simulate."),
                                       QStringLiteral("dpi"));
    const QCommandLineOption shotOption(QStringLiteral("screenshot"),
                                        QStringLiteral("Save a picture of the window and exit."),
                                        QStringLiteral("file"));
    const QCommandLineOption backdropOption(QStringLiteral("backdrop"),
                                            QStringLiteral("Colour behind the screenshot, or none."),
                                            QStringLiteral("color"), QStringLiteral("#d8dade"));
    parser.addOptions({skinOption, dpiOption, shotOption, backdropOption});
    // process() ends the program itself for --help and for options it doesn't know, so the code
    // below sees parsed values.
    parser.process(app);

    const QString skin = parser.value(skinOption);
    // The name goes into the resource path of the style sheet below, so anything but the four
    // known names stops here.
    if (!QStringList({"white", "dark", "blue", "vip"}).contains(skin)) {
        QTextStream(stderr) << "unknown skin " << skin << "\n";
        return 1;
    }
    if (parser.isSet(dpiOption)) {
        bool ok = false;
        // toInt() clears ok for text that isn't a number, so both "abc" and 40 are reported as a
        // bad dpi.
        const int dpi = parser.value(dpiOption).toInt(&ok);
        if (!ok || dpi < 48 || dpi > 480) {
            QTextStream(stderr) << "bad dpi " << parser.value(dpiOption) << "\n";
            return 1;
        }
        // The density has to be set before the dialog is built, because its layouts store scaled
        // pixel sizes as they are created.
        DpiScale::setDpiForTesting(dpi);
    }

    QStyleSheetLoader loader;
    if (!loader.loadStyleSheet(QStringLiteral(":/liveUpdate/resources/style_%1.css").arg(skin)))
        return 1;

    LiveUpdateDlg dialog(skin);
    // The dialog gets its final size before the frame is measured and centred below.
    dialog.fitToScreen();
    QShadowWnd *frame = dialog.shadowWindow();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred in the area free of task bars: with 1920 pixels from x 0 and a frame 840 wide, the
    // left edge lands at 540.
    frame->move(available.x() + (available.width() - frame->width()) / 2,
                available.y() + (available.height() - frame->height()) / 2);
    frame->show();
    QTextStream(stdout) << "skin " << skin << ", " << DpiScale::dpi() << " dpi (scale "
                        << DpiScale::scaleFactor() << "), frame " << frame->width() << "x"
                        << frame->height() << ", dialog at " << dialog.x() << "," << dialog.y()
                        << " size " << dialog.width() << "x" << dialog.height() << "\n";

    if (parser.isSet(shotOption)) {
        const QString path = parser.value(shotOption);
        const QString backdrop = parser.value(backdropOption);
        QTimer::singleShot(500, frame, [&] { app.exit(saveScreenshot(frame, path, backdrop)); });
    }
    return app.exec();
}
