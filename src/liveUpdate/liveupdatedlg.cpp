#include "liveUpdate/liveupdatedlg.h"

#include "ui_liveupdatedlg.h"

#include "liveUpdate/advertisement_feed.h"
#include "liveUpdate/app_globals.h"
#include "liveUpdate/brand_rules.h"
#include "liveUpdate/local8.h"
#include "liveUpdate/recommendation_feed.h"
#include "liveUpdate/update_steps.h"
#include "tavcommon/download_proxy.h"
#include "tavcommon/run_config.h"
#include "tavcommon/settings.h"
#include "tavcommon/update_manager.h"
#include "tavmfc/desktop.h"
#include "tavmfc/dpiscale.h"
#include "tavmfc/qshadowwnd.h"
#include "tavmfc/qstylesheetloader.h"
#include "tavmfc/widgetutils.h"

#include <algorithm>
#include <climits>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kTimerInterval = 500;
constexpr int kTipsHeight = 150;
constexpr int kTipsWithAdHeight = 460;
constexpr int kSoftwaresHeight = 690;
constexpr int kSoftwaresWithoutAdHeight = 480;
// The skins' width of the dialog, unscaled.
constexpr int kDialogWidth = 800;
// An advertisement squeezed below this height (unscaled) is left out rather than cut.
constexpr int kSmallestAdHeight = 60;
// Room between a tip message and the buttons beside it, unscaled.
constexpr int kTipTextGap = 15;

// Developer keys Ctrl+1 to Ctrl+4: the style sheets to reload from the source tree.
const struct {
    int key;
    const char *fileName;
} kStyleKeys[] = {
    {Qt::Key_1, "style_dark.css"},
    {Qt::Key_2, "style_blue.css"},
    {Qt::Key_3, "style_vip.css"},
    {Qt::Key_4, "style_white.css"},
};

QString translateMessage(const char *sourceText)
{
    return QCoreApplication::translate("QApplication", sourceText);
}

} // namespace

LiveUpdateDlg::LiveUpdateDlg(RunConfig *pRunConfig, QWidget *parent)
    : QMoveableNoBordersWnd(parent), VersionCheck(pRunConfig), ui(new Ui::LiveUpdateDlg),
      m_pWorkerGate(std::make_shared<UpdateWorkerGate>())
{
    ui->setupUi(this);
    m_pCheckThread = new QSimpleThreadPack(&LiveUpdateDlg::CheckRoutine, this, this);

    setSystemButtons(nullptr, nullptr, ui->pushButton_close, nullptr);
    installEventFilter(this);
    // Enter is the dialog's own (keyPressEvent): no button takes it, and none becomes the
    // default by having had the focus.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);
    orderFocusChain();

    ui->widget_adContain->hide();
    connect(ui->widget_ad, &AdvertisingView::sig_closeClicked, this, &LiveUpdateDlg::slot_closeAD);
    ui->pushButton_restart->hide();
    ui->widget_whatsnew->hide();
    ui->widget_whatIsNewNew->hide();
    setWidgetProperty(ui->pushButtonWhatNew, QStringLiteral("btn_style_type_outline"), "btn_style");

    m_strClientType = fromLocal8(m_pRunConfig->client_type);

    connect(ui->tableView_update, SIGNAL(sig_updateClicked(QString)), this, SLOT(slot_addUpdateItem(QString)));
    connect(ui->tableView_update, SIGNAL(sig_itemClicked(QString)), this, SLOT(slot_showWhatsNew(QString)));
    connect(m_pCheckThread, SIGNAL(finished()), this, SLOT(slot_checkNewVersionFinish()));
    connect(&m_timer, SIGNAL(timeout()), this, SLOT(slot_timer()));
    connect(this, SIGNAL(sig_updateUiStatus(QString, int)), this, SLOT(slot_updateUiStatus(QString, int)));

    ui->label_iconOK->hide();
    ui->label_iconWarning->hide();

    // A long message wraps before it reaches the buttons beside it.
    ui->verticalLayout_tipTexts->setContentsMargins(0, 0, DpiScale::scaled(kTipTextGap), 0);
    ui->label_topTips->setWordWrap(true);
    connect(ui->tableView_update, &UpdateTableView::sig_rowsChanged, this, &LiveUpdateDlg::postFitToScreen);
    // The plain frame drawn without a compositing manager takes the skin's colour.
    shadowWindow()->setBorderColor(QColor(g_skinAccentColor));

    if (m_pRunConfig->brand_name.empty())
        m_pRunConfig->brand_name = BrandKeyFor(m_strClientType).toStdString();
    QString brand = fromLocal8(m_pRunConfig->brand_display_name);
    if (brand.isEmpty())
        brand = BrandDisplayName(fromLocal8(m_pRunConfig->brand_name));
    const QString title = tr("%1 Updater").arg(brand);
    ui->label_title->setText(title);
    // The window system, its task bar and window switcher show the outer frame's title.
    setWindowTitle(title);
    shadowWindow()->setWindowTitle(title);
    // What a screen reader says for the window and for the controls without a text of their own.
    shadowWindow()->setAccessibleName(title);
    setAccessibleName(title);
    ui->pushButton_close->setAccessibleName(tr("Close"));
    ui->label_topTips->setText(tr("New versions of product(s) detected."));

    slot_setWindgetsShowHideStatus_tips();
    m_timer.setInterval(kTimerInterval);
    m_timer.start();

    enterCheckingState();
}

LiveUpdateDlg::~LiveUpdateDlg()
{
    m_pCheckThread->join();
    // The window may close while a product is being updated: its worker still uses the records
    // kept here, so the dialog stays until the worker has finished the product. What the worker
    // posts to the dialog meanwhile is dropped with it.
    m_pWorkerGate->waitUntilIdle();
    delete ui;
}

QString LiveUpdateDlg::ProductQuery(const QString &id, const QString &suffix) const
{
    return ::ProductQuery(id, suffix, m_mapUpdateItems, m_mapRecommendItems, UrlSuffix());
}

void LiveUpdateDlg::CheckRoutine(void *dialog)
{
    auto *dlg = static_cast<LiveUpdateDlg *>(dialog);
    const RunConfig &config = *dlg->m_pRunConfig;
    const bool feeds = !config.liveupdate_hide_product_recommend_advertising;
    // The view is only handed its link and picture through its own event loop.
    if (feeds)
        FetchAdvertisement(config, dlg->ProductQuery(dlg->m_strClientType, QStringLiteral("_update")),
                           dlg->ui->widget_ad);
    dlg->DiscoverInstalledProducts();
    if (dlg->QueryLatestVersions() && dlg->QueryUpdateInformation()) {
        // The recommendations do not decide whether the check succeeded.
        if (feeds)
            QueryRecommendations(config, dlg->m_setInstalledCIDs, dlg->m_mapUpdateItems,
                                 dlg->m_mapRecommendItems, UrlSuffix());
        dlg->m_bCheckOk = true;
    }
}

void LiveUpdateDlg::enterCheckingState()
{
    ui->pushButton_tipOK->hide();
    ui->pushButton_tipRetry->hide();
    ui->label_topTips->hide();
    ui->label_bottomTips->show();
    ui->progressBar->show();
    ui->pushButton_tipCancel->show();
    showMessage(translateMessage("Checking for new version(s), please wait......"));
    setMainButton(ui->pushButton_tipCancel);
    m_bCheckOk = false;
    m_mapUpdateItems.clear();
    m_bChecking = true;
    m_pCheckThread->start();
}

void LiveUpdateDlg::slot_checkNewVersionFinish()
{
    m_pCheckThread->join();
    m_bChecking = false;
    if (!m_bCheckOk) {
        showCheckFailed();
        return;
    }
    ui->label_iconWarning->hide();
    ui->label_iconOK->show();
    QStringList checked;
    for (const auto &[id, item] : m_mapUpdateItems) {
        if (item.bHasNewVersion) {
            m_bHasNewVersion = true;
            break;
        }
        checked << item.strName + QLatin1Char(' ') + item.strCurVersion;
    }
    if (m_bHasNewVersion)
        showNewVersions();
    else
        showUpToDate(checked);
}

void LiveUpdateDlg::showCheckFailed()
{
    if (!shadowWindow()->isVisible())
        QCoreApplication::exit(0);
    ui->label_iconOK->hide();
    ui->label_iconWarning->show();
    ui->label_topTips->hide();
    ui->progressBar->hide();
    ui->label_bottomTips->show();
    ui->pushButton_tipRetry->show();
    ui->pushButton_tipCancel->show();
    showMessage(
        translateMessage("Failure checking for new version(s), please check your network connection and try again."));
    setMainButton(ui->pushButton_tipRetry);
    if (hasAdvertisement())
        slot_setWindgetsShowHideStatus_tipsWithAD();
    else
        slot_setWindgetsShowHideStatus_tips();
}

void LiveUpdateDlg::showNewVersions()
{
    showMessage(translateMessage("Would you like to update now?"));
    ui->progressBar->hide();
    ui->pushButton_tipRetry->hide();
    ui->pushButton_tipOK->hide();
    ui->pushButton_tipCancel->hide();
    ui->widget_whatIsNewNew->show();
    ui->label_topTips->show();
    ui->label_bottomTips->show();
    ui->tableView_update->setProducts(m_mapUpdateItems);
    ui->widgetRecommend->setRecommendations(m_mapRecommendItems);
    orderFocusChain();
    setMainButton(ui->pushButton_updateNow);
    shadowWindow()->show();
    if (m_mapRecommendItems.isEmpty())
        slot_setWindgetsShowHideStatus_softwareWithAD();
    else
        slot_setWindgetsShowHideStatus_softwares();
}

void LiveUpdateDlg::showUpToDate(const QStringList &checked)
{
    if (!shadowWindow()->isVisible())
        QCoreApplication::exit(0);
    const QString message = checked.isEmpty()
        ? translateMessage("The current installed product is up to date.")
        : translateMessage("The current installed product (%1) is up to date.")
              .arg(checked.join(QStringLiteral(", ")));
    ui->pushButton_tipCancel->hide();
    ui->label_topTips->hide();
    ui->progressBar->hide();
    ui->label_bottomTips->show();
    ui->pushButton_tipOK->show();
    showMessage(message);
    setMainButton(ui->pushButton_tipOK);
    if (hasAdvertisement())
        slot_setWindgetsShowHideStatus_tipsWithAD();
    else
        slot_setWindgetsShowHideStatus_tips();
}

void LiveUpdateDlg::showMessage(const QString &text)
{
    QLabel *label = ui->label_bottomTips;
    if (label->text() == text)
        return;
    // The label's name is its text: the new text goes to a screen reader as a change of name.
    label->setText(text);
    // The message is also the window's description, which a screen reader reads with its name.
    setAccessibleDescription(text);
    shadowWindow()->setAccessibleDescription(text);
    // The progress bar stands for what the message says is under way.
    ui->progressBar->setAccessibleName(text);
}

bool LiveUpdateDlg::hasAdvertisement() const
{
    return !ui->widget_ad->adLink().isEmpty();
}

void LiveUpdateDlg::slot_showWhatsNew(QString strCID)
{
    const UpdateItemInfo *item = m_mapUpdateItems.find(strCID);
    if (!item)
        return;
    QString address = fromLocal8(m_pRunConfig->whats_new_url);
    if (address.isEmpty())
        address = fromLocal8(settings::Get(settings::kHistoryUrl));
    address.replace(QLatin1String("%1"), strCID);
    m_strHistoryUrl = MergeQuery(address, ProductQuery(strCID, QStringLiteral("_history")));
    ui->label_more->setText(QStringLiteral("<a href =\"%1\" style='color: %2;'>%3</a>")
                                .arg(m_strHistoryUrl, g_skinAccentColor,
                                     translateMessage("View More History...")));
    ui->textBrowser->setText(item->strWhatsNew);
}

void LiveUpdateDlg::slot_closeAD()
{
    if (m_bHasNewVersion)
        slot_setWindgetsShowHideStatus_softwares();
    else
        slot_setWindgetsShowHideStatus_tips();
}

void LiveUpdateDlg::slot_updateFinishStatus()
{
    m_bAllFinished = true;
    m_bAllSucceeded = true;
    for (const auto &entry : m_mapUpdateItems) {
        if (!IsListed(entry.second))
            continue;
        m_bAllFinished = m_bAllFinished && entry.second.nState == 2;
        m_bAllSucceeded = m_bAllSucceeded && entry.second.bSucceeded;
    }
    if (m_bAllSucceeded) {
        ui->pushButton_updateNow->hide();
        ui->pushButton_cancel->setText(tr("Close"));
        setMainButton(ui->pushButton_cancel, false);
    } else if (m_bAllFinished) {
        ui->pushButton_restart->hide();
        ui->pushButton_updateNow->show();
        setMainButton(ui->pushButton_updateNow, false);
    }
}

void LiveUpdateDlg::slot_timer()
{
    if (m_bChecking)
        return;
    if (m_bCancelled)
        stopRunningDownloads();
    for (const auto &[id, item] : m_mapUpdateItems) {
        const int state = item.nState;
        const int mode = item.nMode;
        auto updater = m_mapUpdaters.find(id);
        IDownloadProxy *engine = updater == m_mapUpdaters.end() ? nullptr : updater->second->GetDownloadProxy();
        const quint64 done = engine ? static_cast<quint64>(engine->GetDownloadedSize()) : 0;
        const quint64 total = engine ? engine->GetTotalSize() : 0;
        const bool downloading = state == 1 && (mode == 1 || mode == 2);
        const bool finishedWithSizes = state == 2 && done > 0 && total > 0;
        if (downloading || finishedWithSizes)
            ui->tableView_update->setItemProgress(id, static_cast<double>(done), static_cast<double>(total));
    }
}

void LiveUpdateDlg::slot_updateUiStatus(QString strId, int nStatus)
{
    ui->tableView_update->setItemStatus(strId, nStatus);
    slot_timer();
}

void LiveUpdateDlg::on_pushButtonWhatNew_clicked()
{
    QDesktopServices::openUrl(QUrl(m_strHistoryUrl));
}

void LiveUpdateDlg::on_pushButton_tipRetry_clicked()
{
    enterCheckingState();
}

void LiveUpdateDlg::on_pushButton_tipOK_clicked()
{
    shadowWindow()->close();
}

void LiveUpdateDlg::on_pushButton_tipCancel_clicked()
{
    shadowWindow()->close();
}

void LiveUpdateDlg::on_pushButton_cancel_clicked()
{
    // While products are being updated, this cancels first (see eventFilter).
    shadowWindow()->close();
}

void LiveUpdateDlg::setMainButton(QPushButton *button, bool takeFocus)
{
    m_pMainButton = button;
    QWidget *focus = focusWidget();
    const bool focusUsable = focus && focus->isVisibleTo(this) && focus->isEnabled();
    if (takeFocus || !focusUsable)
        button->setFocus(Qt::OtherFocusReason);
}

void LiveUpdateDlg::orderFocusChain()
{
    QList<QWidget *> chain{ui->pushButton_tipRetry, ui->pushButton_tipCancel, ui->pushButton_tipOK,
                           ui->tableView_update, ui->pushButtonWhatNew};
    chain += ui->widgetRecommend->focusChain();
    chain += QList<QWidget *>{ui->widget_ad, ui->pushButton_restart, ui->pushButton_updateNow, ui->pushButton_cancel,
                              ui->pushButton_close};
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void LiveUpdateDlg::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QMoveableNoBordersWnd::keyPressEvent(event);
        return;
    }
    auto *focused = qobject_cast<QPushButton *>(focusWidget());
    QPushButton *button = focused && focused->isVisibleTo(this) ? focused : m_pMainButton;
    if (button && button->isVisibleTo(this) && button->isEnabled())
        button->click();
}

void LiveUpdateDlg::applyLayout(bool table, bool recommend, bool bottom, bool ad, int baseHeight)
{
    ui->widget_tip->show();
    ui->tableView_update->setVisible(table);
    ui->widget_productsRecommend->setVisible(recommend);
    ui->widgetBottom->setVisible(bottom);
    ui->widget_adContain->setVisible(ad);
    m_bRecommendWanted = recommend;
    m_nLayoutHeight = baseHeight;
    fitToScreen();
}

void LiveUpdateDlg::postFitToScreen()
{
    if (m_bFitPosted)
        return;
    m_bFitPosted = true;
    QTimer::singleShot(0, this, [this] {
        m_bFitPosted = false;
        fitToScreen();
    });
}

namespace {

// A layout learns of a changed child size only when its own turn comes in the event loop, one
// level per turn. Measuring at once needs every layout brought up to date, innermost first.
void activateLayouts(QWidget *w)
{
    for (QObject *child : w->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && !widget->isWindow() && !widget->isHidden())
            activateLayouts(widget);
    }
    if (QLayout *layout = w->layout()) {
        layout->invalidate();
        layout->activate();
    }
}

} // namespace

int LiveUpdateDlg::contentHeight()
{
    activateLayouts(this);
    return layout()->totalMinimumSize().height();
}

void LiveUpdateDlg::fitToScreen()
{
    if (m_nLayoutHeight == 0)
        return;
    ensurePolished();
    QShadowWnd *frame = shadowWindow();
    const QMargins margins = frame->frameMargins();
    const QRect area = Desktop::availableGeometry(frame);
    const int roomWidth = area.isEmpty() ? INT_MAX : area.width() - margins.left() - margins.right();
    const int roomHeight = area.isEmpty() ? INT_MAX : area.height() - margins.top() - margins.bottom();

    // The skins fix the width; a narrower screen gets a narrower dialog.
    setFixedWidth(std::min(DpiScale::scaled(kDialogWidth), roomWidth));

    // What an earlier fit took away comes back first: the skins' sizes, and the areas of the
    // layout.
    QWidget *const spacings[] = {ui->widget_spacing_3, ui->widget_spacing_8, ui->widget_spacing_9,
                                 ui->widget_spacing_13};
    for (QWidget *w : spacings)
        repolish(w);
    repolish(ui->widget_ad);
    ui->widget_productsRecommend->setVisible(m_bRecommendWanted);

    int height = DpiScale::scaled(m_nLayoutHeight);
    UpdateTableView *table = ui->tableView_update;
    if (table->isHidden()) {
        setFixedHeight(std::min(height, roomHeight));
        placeFrame();
        return;
    }

    // The table as tall as all its rows; the dialog grows past the layout's height for them, up
    // to the screen's room. Short of room, the parts give way in this order: the advertisement
    // (down to nothing), the empty strips between the areas, the recommended products (only
    // when not even one row would fit otherwise), and then the table's rows: it shows as many
    // whole rows as fit, one at least, and scrolls.
    const int rows = table->rowCount();
    table->setFixedHeight(table->heightForRows(rows));
    const int wanted = contentHeight();
    height = std::min(std::max(height, wanted), roomHeight);
    int missing = wanted - height;
    if (missing > 0 && !ui->widget_adContain->isHidden()) {
        const int full = ui->widget_ad->minimumHeight();
        int ad = std::max(0, full - missing);
        if (ad < DpiScale::scaled(kSmallestAdHeight))
            ad = 0;
        ui->widget_ad->setFixedHeight(ad);
        missing -= full - ad;
    }
    for (QWidget *w : spacings) {
        if (missing <= 0)
            break;
        const int cut = std::min(w->minimumHeight(), missing);
        w->setFixedHeight(w->minimumHeight() - cut);
        missing -= cut;
    }
    const int rowHeight = table->heightForRows(1) - table->heightForRows(0);
    if (missing > (rows - 1) * rowHeight && m_bRecommendWanted)
        ui->widget_productsRecommend->hide();
    if (missing > 0) {
        // As many whole rows as the rest of the room holds.
        table->setFixedHeight(table->heightForRows(0));
        const int room = height - contentHeight();
        const int shown = std::max(1, std::min(rows, room / std::max(1, rowHeight)));
        table->setFixedHeight(table->heightForRows(shown));
    }
    // The spare height of the layout goes below the buttons' row. The areas take their places at
    // once, not one nesting level per turn of the event loop.
    setFixedHeight(height);
    activateLayouts(this);
    placeFrame();
}

void LiveUpdateDlg::repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
}

void LiveUpdateDlg::placeFrame()
{
    // A frame of a new size is centred on the room of its screen, as the window first appears.
    // One that kept its size stays where it is (the person may have moved it), but never
    // beyond the room.
    QWidget *frame = shadowWindow();
    const QRect area = Desktop::availableGeometry(frame);
    if (area.isEmpty())
        return;
    QRect placed = frame->geometry();
    if (frame->size() != m_sizePlaced) {
        m_sizePlaced = frame->size();
        placed.moveTo(area.left() + (area.width() - placed.width()) / 2,
                      area.top() + (area.height() - placed.height()) / 2);
    }
    if (placed.right() > area.right())
        placed.moveRight(area.right());
    if (placed.bottom() > area.bottom())
        placed.moveBottom(area.bottom());
    if (placed.left() < area.left())
        placed.moveLeft(area.left());
    if (placed.top() < area.top())
        placed.moveTop(area.top());
    if (placed.topLeft() != frame->pos())
        frame->move(placed.topLeft());
}

void LiveUpdateDlg::slot_setWindgetsShowHideStatus_tips()
{
    applyLayout(false, false, false, false, kTipsHeight);
}

void LiveUpdateDlg::slot_setWindgetsShowHideStatus_tipsWithAD()
{
    applyLayout(false, false, false, true, kTipsWithAdHeight);
}

void LiveUpdateDlg::slot_setWindgetsShowHideStatus_softwares()
{
    applyLayout(true, true, true, false, kSoftwaresHeight);
}

void LiveUpdateDlg::slot_setWindgetsShowHideStatus_softwareWithAD()
{
    const bool ad = hasAdvertisement();
    applyLayout(true, false, true, ad, ad ? kSoftwaresHeight : kSoftwaresWithoutAdHeight);
}

void LiveUpdateDlg::changeEvent(QEvent *event)
{
    QMoveableNoBordersWnd::changeEvent(event);
    // A new style sheet (the developer keys) sets the skins' fixed sizes again.
    if (event->type() == QEvent::StyleChange)
        postFitToScreen();
}

bool LiveUpdateDlg::eventFilter(QObject *watched, QEvent *event)
{
    // However the window is asked to close (the window manager's close too), a running update
    // is cancelled first; the window closes when its workers have ended.
    if (event->type() == QEvent::Close && watched != this && watched == shadowWindow() && updatesUnderWay()) {
        event->ignore();
        startCancelling();
        return true;
    }
    if (watched == this && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() & Qt::ControlModifier) {
            for (const auto &entry : kStyleKeys) {
                if (key->key() == entry.key) {
                    QStyleSheetLoader().loadStyleSheet(QCoreApplication::applicationDirPath() +
                                                       QStringLiteral("/../../src/liveUpdate/resources/") +
                                                       QLatin1String(entry.fileName));
                }
            }
        }
    }
    return QMoveableNoBordersWnd::eventFilter(watched, event);
}
