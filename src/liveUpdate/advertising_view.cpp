/*
 * Draws one picture in the middle of the widget and opens its link on a click. The loaded pixmap
 * is kept unscaled, rescale derives the shown copy from it, and painting uses only that copy, so a
 * change to the loaded picture must be followed by rescale.
 */
#include "liveUpdate/advertising_view.h"

#include "ui_advertising_view.h"

#include "liveUpdate/web_link.h"
#include "tavmfc/dpiscale.h"

#include <QDesktopServices>
#include <QPainter>
#include <QUrl>

AdvertisingView::AdvertisingView(QWidget *parent) : QWidget(parent), ui(new Ui::AdvertisingView)
{
    ui->setupUi(this);
    ui->pushButton_close->hide();
}

AdvertisingView::~AdvertisingView()
{
    delete ui;
}

void AdvertisingView::setAdLink(QString url)
{
    m_strLink = url;
}

void AdvertisingView::setAdImage(QString path)
{
    m_strImagePath = path;
    m_loadedPixmap = QPixmap(path);
    rescale();
}

void AdvertisingView::rescale()
{
    const double scale = DpiScale::scaleFactor();
    // A 200x100 picture at scale 1.5 becomes 300x150. Starting from the loaded pixmap keeps
    // repeated calls from adding up scaling losses.
    const QSize target(qRound(m_loadedPixmap.width() * scale), qRound(m_loadedPixmap.height() * scale));
    m_shownPixmap = m_loadedPixmap.isNull()
        ? QPixmap()
        : m_loadedPixmap.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    update();
}

void AdvertisingView::paintEvent(QPaintEvent *event)
{
    if (!m_shownPixmap.isNull()) {
        QPainter painter(this);
        // A picture wider than the widget gets a negative offset and is cropped equally on both
        // sides.
        const QRect target((width() - m_shownPixmap.width()) / 2, (height() - m_shownPixmap.height()) / 2,
                           m_shownPixmap.width(), m_shownPixmap.height());
        painter.drawPixmap(target, m_shownPixmap);
    }
    QWidget::paintEvent(event);
}

void AdvertisingView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    rescale();
}

void AdvertisingView::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (!m_strLink.isEmpty() && IsWebLink(m_strLink))
        QDesktopServices::openUrl(QUrl(m_strLink, QUrl::TolerantMode));
}

// setupUi connects this slot by its name, so it must match the button's object name.
void AdvertisingView::on_pushButton_close_clicked()
{
    emit sig_closeClicked();
}
