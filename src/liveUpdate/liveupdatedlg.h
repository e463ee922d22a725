#pragma once
// The updater's window and the controller of the whole run: it checks for new versions on a
// thread of its own, shows the outcome in one of four layouts, lists the products that can be
// updated and mirrors the progress of their updates.

#include "liveUpdate/version_check.h"
#include "tavmfc/qmoveablenoborderswnd.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>

class CUpdateManager;
class QPushButton;
class QSimpleThreadPack;
class RunConfig;
class UpdateWorkerGate;

namespace Ui {
class LiveUpdateDlg;
}

class LiveUpdateDlg : public QMoveableNoBordersWnd, public VersionCheck
{
    Q_OBJECT

public:
    // Starts the version check at once. `pRunConfig` is the start-up record; it outlives the
    // dialog.
    explicit LiveUpdateDlg(RunConfig *pRunConfig, QWidget *parent = nullptr);
    // Waits for a running check, and for a running update worker to finish its product.
    ~LiveUpdateDlg() override;

    // The vendor's query text for a product, with the url_suffix of the command line.
    QString ProductQuery(const QString &id, const QString &suffix) const;

signals:
    // An update worker reports the status (UpdateItemStatus) of a product's row.
    void sig_updateUiStatus(QString strId, int nStatus);

public slots:
    void slot_showWhatsNew(QString strCID);
    // Queues one product for update.
    void slot_addUpdateItem(QString strCID);
    void slot_closeAD();
    void slot_updateFinishStatus();
    void slot_checkNewVersionFinish();
    void slot_timer();
    void slot_updateUiStatus(QString strId, int nStatus);
    // Starts the next queued product unless one runs, and refreshes the message line.
    void slot_checkUpdateQueue();
    void on_pushButtonWhatNew_clicked();
    void on_pushButton_tipRetry_clicked();
    void on_pushButton_tipOK_clicked();
    void on_pushButton_tipCancel_clicked();
    void on_pushButton_cancel_clicked();
    void on_pushButton_updateNow_clicked();
    void on_pushButton_restart_clicked();
    void slot_setWindgetsShowHideStatus_tips();
    void slot_setWindgetsShowHideStatus_tipsWithAD();
    void slot_setWindgetsShowHideStatus_softwares();
    void slot_setWindgetsShowHideStatus_softwareWithAD();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Enter and the keypad's Enter activate the focused button, or else the state's main button.
    void keyPressEvent(QKeyEvent *event) override;

private:
    // What an update worker receives. Everything in it lives as long as the dialog, and the
    // dialog does not go before its running worker has ended.
    struct UpdateWorkerTask {
        CUpdateManager *pUpdater;
        UpdateItemInfo *pItem;
        LiveUpdateDlg *pDialog;
        QString strCID;
        RunConfig *pRunConfig;
    };

    // Runs on the check thread with the dialog as its argument.
    static void CheckRoutine(void *dialog);
    // The two update workers, each on a detached thread of its own.
    static void FullInstallerWorker(UpdateWorkerTask task);
    // A failed package falls back to the full installer when the product has one.
    static void IncrementalWorker(UpdateWorkerTask task);
    // The full-installer way: download, signature check, run; the row shows each step.
    static void RunFullInstaller(const UpdateWorkerTask &task);
    // Sends the record of the product's run ("setup" or "increment"), with `extra` fields.
    static void SendRecord(const UpdateWorkerTask &task, const QString &type, const QVariantMap &extra);
    // The end of both workers: leaves the queue, reports the run and asks for the next product.
    static void FinishWorker(const UpdateWorkerTask &task, const QString &type,
                             const QVariantMap &extra = QVariantMap());

    // Starts the update of a queued product on a worker thread.
    void startProduct(const QString &strCID);
    // Whether a product takes its full installer rather than its package.
    bool takesFullInstaller(const QString &strCID) const;
    // Whether a product is queued or being updated.
    bool updatesUnderWay();
    // Asked to close while products are being updated: the running download stops, queued
    // products are dropped and reported as cancelled, and the window closes once the running
    // worker has ended. A copy already under way is not cut short.
    void startCancelling();
    // Stops the downloads of running products. A Stop that arrives before an engine has begun
    // its download is cleared by that start, so this runs again on every poll while cancelling.
    void stopRunningDownloads();
    // The record of a queued product that never started.
    void reportCancelled(const QString &strCID);
    // A worker's product whose run the cancel ended: the record says so, and the row offers the
    // update again until the window closes.
    static void MarkCancelled(const UpdateWorkerTask &task);
    // The recommended products the user ticked, in ticking order. Until the recommendation list
    // is part of the form, none are.
    UpdateItemMap tickedRecommendations() const;

    // The button that Enter activates when no button has the focus ("Update Now", "Retry",
    // "OK", "Close" or "Cancel", after the state). With `takeFocus` it also takes the focus;
    // otherwise only when the focus rests on nothing a person can still use.
    void setMainButton(QPushButton *button, bool takeFocus = true);
    // Tab's order: the tip area's buttons, the table (one stop), "What's New?", the recommended
    // products, the advertisement, the bottom buttons, and the title bar's close button last.
    void orderFocusChain();

    // Shows the message line's new text; a screen reader is told of it once, and the window's
    // description follows it.
    void showMessage(const QString &text);
    void enterCheckingState();
    void showCheckFailed();
    void showNewVersions();
    // `checked`: each product checked, as its name and installed version.
    void showUpToDate(const QStringList &checked);
    // Shows or hides the five areas and sizes the dialog for the layout's height (scaled).
    void applyLayout(bool table, bool recommend, bool bottom, bool ad, int baseHeight);
    // Sizes the dialog: the layout's height, or more where the table's rows need it, but never
    // past the screen; spare height lies below the buttons' row. Short of room, the
    // advertisement and the empty strips give way first, then the table scrolls.
    void fitToScreen();
    void postFitToScreen();
    // Applies the style sheet's sizes to the widget again.
    static void repolish(QWidget *w);
    // Whether the advertising strip has something to show; it stays empty until the
    // advertisement feed fills it.
    bool hasAdvertisement() const;
    // Centres the frame on its screen's room whenever its size has changed since it was last
    // placed, and keeps it within that room.
    void placeFrame();
    // The dialog's height with the areas shown now, without the spare room under the buttons.
    int contentHeight();

    Ui::LiveUpdateDlg *ui;
    bool m_bCheckOk = false;
    bool m_bUpdateStarted = false;
    bool m_bHasNewVersion = false;
    bool m_bAllSucceeded = false;
    bool m_bAllFinished = false;
    // Set while the check thread runs: the progress poll keeps away from the product list then.
    std::atomic<bool> m_bChecking{false};
    // Set by the user's cancel; workers read it between their steps.
    std::atomic<bool> m_bCancelled{false};
    QSimpleThreadPack *m_pCheckThread = nullptr;
    QStringList m_listUpdateQueue;  // under m_mutexQueue
    std::mutex m_mutexQueue;
    // Shared with the workers, so that it outlives the dialog while a worker still leaves it.
    std::shared_ptr<UpdateWorkerGate> m_pWorkerGate;
    QString m_strClientType;
    QTimer m_timer;
    QString m_strHistoryUrl;
    int m_nLayoutHeight = 0; // the current layout's base height, unscaled
    bool m_bRecommendWanted = false; // the layout shows the recommended products
    bool m_bFitPosted = false;
    QSize m_sizePlaced; // the frame's size when placeFrame last centred it
    QPushButton *m_pMainButton = nullptr;
};
