#include "tavmfc/qstylesheetloader.h"

#include "tavmfc/dpiscale.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>

namespace {

// One left-to-right pass over text: every match of pattern is a separator character, a number and
// a tail that begins with numberEnd; it becomes the separator, the number times scale (truncated)
// and replacementTail. Text between matches is copied unchanged.
QString scaleMatches(const QString &text, const QRegularExpression &pattern, QLatin1String numberEnd,
                     QLatin1String replacementTail, float scale)
{
    QString result;
    result.reserve(text.size());
    int copied = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString whole = match.captured(0);
        bool ok = false;
        const int number = whole.mid(1, whole.indexOf(numberEnd, 1) - 1).trimmed().toInt(&ok);
        if (!ok)
            continue; // too long for a number: left as written
        result += text.midRef(copied, match.capturedStart() - copied);
        result += whole.at(0);
        result += QString::number(static_cast<int>(static_cast<float>(number) * scale));
        result += replacementTail;
        copied = match.capturedEnd();
    }
    result += text.midRef(copied);
    return result;
}

} // namespace

bool QStyleSheetLoader::loadStyleSheet(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        showFileError(path);
        return false;
    }
    // The skins are drawn over Fusion on every platform: the native Windows styles draw parts of
    // a widget that the sheets do not reach (the table header's sections come out white under
    // the dark skin), and a desktop's own theme would do the same on Linux.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    qApp->setStyleSheet(scaleStyleSheet(QString::fromUtf8(file.readAll())));
    return true;
}

QString QStyleSheetLoader::scaleStyleSheet(const QString &text)
{
    const float scale = DpiScale::scaleFactor();
    if (scale == 1.0f)
        return text;

    // Pixel lengths first, then the unit-less numbers marked with the comment "/**dpi*/",
    // whose marker is dropped.
    static const QRegularExpression pixels(QStringLiteral(R"((\s|:)(-{0,1}\d+\s*px))"));
    static const QRegularExpression marked(QStringLiteral(R"((\s|:)(-{0,1}\d+\s*/\*\s*\*dpi\s*\*/))"));
    const QString pass = scaleMatches(text, pixels, QLatin1String("px"), QLatin1String("px"), scale);
    return scaleMatches(pass, marked, QLatin1String("/*"), QLatin1String(""), scale);
}

void QStyleSheetLoader::showFileError(const QString &path)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    QApplication::translate("QApplication", "File error: ") + path,
                    QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}
