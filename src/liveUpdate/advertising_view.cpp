/*
 * Shows one advertisement picture and opens its page. The setters store link, title and picture;
 * rescale derives the shown pixmap from the loaded one, and paintEvent only centres and draws it.
 * Mouse, keyboard and assistive technology all end in openLink, the one place that hands an
 * address to the desktop.
 */
#include "liveUpdate/advertising_view.h"

#include "ui_advertising_view.h"

#include "liveUpdate/web_link.h"
#include "tavmfc/dpiscale.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QUrl>

namespace {

QString untitled()
{
    return QCoreApplication::translate("QApplication", "Advertisement");
}

// To assistive technology the advertisement is a link with its title for a name, which a press
// follows as a click does.
class AccessibleAdvertisement : public QAccessibleWidget
{
public:
    explicit AccessibleAdvertisement(AdvertisingView *view) : QAccessibleWidget(view, QAccessible::Link) { }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString &actionName) override
    {
        // The cast holds because the factory below wraps only objects reported as AdvertisingView.
        if (actionName == pressAction())
            static_cast<AdvertisingView *>(widget())->openLink();
        else
            QAccessibleWidget::doAction(actionName);
    }
};

QAccessibleInterface *accessibleAdvertisement(const QString &className, QObject *object)
{
    if (className == QLatin1String("AdvertisingView") && object && object->isWidgetType())
        return new AccessibleAdvertisement(static_cast<AdvertisingView *>(object));
    // A null answer leaves the object to Qt's other accessibility factories.
    return nullptr;
}

} // namespace

AdvertisingView::AdvertisingView(QWidget *parent) : QWidget(parent), ui(new Ui::AdvertisingView)
{
    // Views are made on the GUI thread only: the flag needs no lock.
    static bool factoryInstalled = false;
    if (!factoryInstalled) {
        QAccessible::installFactory(accessibleAdvertisement);
        factoryInstalled = true;
    }
    // setupUi also connects on_pushButton_close_clicked by its name, so renaming only the slot
    // would compile but cut the button off.
    ui->setupUi(this);
    ui->pushButton_close->hide();
    ui->pushButton_close->setAccessibleName(QCoreApplication::translate("LiveUpdateDlg", "Close"));
    setAccessibleName(untitled());
}

void AdvertisingView::setAdTitle(const QString &title)
{
    setAccessibleName(title.trimmed().isEmpty() ? untitled() : title.trimmed());
}

AdvertisingView::~AdvertisingView()
{
    delete ui;
}

void AdvertisingView::setAdLink(QString url)
{
    m_strLink = url;
    setFocusPolicy(IsWebLink(url) ? Qt::StrongFocus : Qt::NoFocus);
}

void AdvertisingView::setAdImage(QString path)
{
    m_strImagePath = path;
    // A failed load gives a null pixmap, which rescale and paintEvent take as no picture.
    m_loadedPixmap = QPixmap(path);
    rescale();
}

void AdvertisingView::rescale()
{
    const double scale = DpiScale::scaleFactor();
    // Scaling starts from the loaded pixmap each time, so repeated calls lose no quality. At a
    // factor of 1.5, 300 x 80 becomes 450 x 120.
    const QSize target(qRound(m_loadedPixmap.width() * scale), qRound(m_loadedPixmap.height() * scale));
    m_shownPixmap = m_loadedPixmap.isNull()
        ? QPixmap()
        : m_loadedPixmap.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    update();
}

void AdvertisingView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (!m_shownPixmap.isNull()) {
        // A 450 wide picture starts at 25 in a view 500 wide, and at -25 in one 400 wide, losing
        // the same on both sides.
        const QRect target((width() - m_shownPixmap.width()) / 2, (height() - m_shownPixmap.height()) / 2,
                           m_shownPixmap.width(), m_shownPixmap.height());
        painter.drawPixmap(target, m_shownPixmap);
    }
    // Over the picture: the style sheet's border, which marks the keyboard focus.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
}

void AdvertisingView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The view's size does not enter the scaling; this picks up the current DPI factor and
    // repaints.
    rescale();
}

void AdvertisingView::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    openLink();
}

void AdvertisingView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        openLink();
        // A handled key must not travel on to the dialog, where Enter could press the default
        // button.
        return;
    }
    QWidget::keyPressEvent(event);
}

void AdvertisingView::openLink()
{
    // Checked here as well as in setAdLink, which only sets the focus policy: a mouse click
    // arrives without focus too.
    if (!m_strLink.isEmpty() && IsWebLink(m_strLink))
        QDesktopServices::openUrl(QUrl(m_strLink, QUrl::TolerantMode));
}

void AdvertisingView::on_pushButton_close_clicked()
{
    emit sig_closeClicked();
}
