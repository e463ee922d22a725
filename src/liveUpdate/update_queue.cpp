// The update half of the dialog: the queue of products waiting for an update, the rule that runs
// them one at a time, and the two workers that update one product each on a thread of their own.

#include "liveUpdate/liveupdatedlg.h"

#include "ui_liveupdatedlg.h"

#include "liveUpdate/data_statistics_manager.h"
#include "liveUpdate/local8.h"
#include "liveUpdate/update_steps.h"
#include "liveUpdate/update_table_view.h"
#include "tavcommon/debug_options.h"
#include "tavcommon/download_proxy.h"
#include "tavcommon/log.h"
#include "tavcommon/run_config.h"
#include "tavcommon/update_manager.h"
#include "tavmfc/qshadowwnd.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>
#include <thread>
#include <utility>

namespace {

QString translateMessage(const char *sourceText)
{
    return QCoreApplication::translate("QApplication", sourceText);
}

} // namespace

void LiveUpdateDlg::slot_addUpdateItem(QString strCID)
{
    if (m_bCancelled)
        return;
    const UpdateItemInfo *item = m_mapUpdateItems.find(strCID);
    if (item && IsListed(*item)) {
        std::lock_guard<std::mutex> lock(m_mutexQueue);
        if (!m_listUpdateQueue.contains(strCID)) {
            m_listUpdateQueue.append(strCID);
            ui->tableView_update->setItemStatus(strCID, StatusWaiting);
        }
    }
    slot_checkUpdateQueue();
}

void LiveUpdateDlg::slot_checkUpdateQueue()
{
    QStringList queue;
    {
        std::lock_guard<std::mutex> lock(m_mutexQueue);
        queue = m_listUpdateQueue;
    }
    const UpdateItemInfo *running = nullptr;
    for (const QString &id : queue) {
        const UpdateItemInfo *item = m_mapUpdateItems.find(id);
        if (item && !item->bSucceeded && item->nState == 1) {
            running = item;
            break;
        }
    }
    if (m_bCancelled) {
        // The cancel ends here: the last worker has gone, and the window goes with it.
        if (!updatesUnderWay())
            shadowWindow()->close();
        return;
    }
    if (!running) {
        for (const QString &id : queue) {
            const UpdateItemInfo *item = m_mapUpdateItems.find(id);
            if (item && !item->bSucceeded) {
                startProduct(id);
                break;
            }
        }
    }
    if (!m_bUpdateStarted)
        return;

    QString message;
    if (m_bAllSucceeded || m_bAllFinished)
        message = translateMessage("Update process finished.");
    else if (running && running->bRecommend)
        message = translateMessage("Installing %1, please wait...").arg(running->strName);
    else if (running)
        message = translateMessage("Updating %1, please wait...").arg(running->strName);
    else
        message = translateMessage("Updating the following product(s), please wait......");
    ui->label_topTips->hide();
    ui->progressBar->hide();
    ui->label_bottomTips->show();
    showMessage(message);
}

void LiveUpdateDlg::startProduct(const QString &strCID)
{
    ui->pushButton_updateNow->hide();
    setMainButton(ui->pushButton_cancel, false);
    UpdateItemInfo *item = m_mapUpdateItems.find(strCID);
    const auto updater = m_mapUpdaters.find(strCID);
    const auto runConfig = m_mapRunConfigs.find(strCID);
    if (!item || updater == m_mapUpdaters.end() || runConfig == m_mapRunConfigs.end()) {
        LogPrintf("Error: no update context for %s\n", strCID.toLocal8Bit().constData());
        return;
    }
    m_bUpdateStarted = true;
    m_bAllSucceeded = false;
    m_bAllFinished = false;

    const UpdateWorkerTask task{updater->second.get(), item, this, strCID, runConfig->second.get()};
    const bool fullInstaller = takesFullInstaller(strCID);
    item->nState = 1;
    item->nMode = fullInstaller ? 1 : 2;
    m_pWorkerGate->enter();
    try {
        std::thread(fullInstaller ? &LiveUpdateDlg::FullInstallerWorker : &LiveUpdateDlg::IncrementalWorker, task)
            .detach();
    } catch (const std::exception &error) {
        LogPrintf("Error: cannot start the update of %s: %s\n", strCID.toLocal8Bit().constData(), error.what());
        m_pWorkerGate->leave();
        item->nState = 2;
        {
            std::lock_guard<std::mutex> lock(m_mutexQueue);
            m_listUpdateQueue.removeAll(strCID);
        }
        slot_updateUiStatus(strCID, StatusFailed);
        slot_updateFinishStatus();
    }
}

bool LiveUpdateDlg::takesFullInstaller(const QString &strCID) const
{
    const UpdateItemInfo *item = m_mapUpdateItems.find(strCID);
    const auto runConfig = m_mapRunConfigs.find(strCID);
    if (!item || runConfig == m_mapRunConfigs.end())
        return true;
    return runConfig->second->incrementalBaseUrl.empty() ||
           FullInstallerForced(*runConfig->second, item->strInstallPath);
}

bool LiveUpdateDlg::updatesUnderWay()
{
    // While a check runs, no update can: and the product list is the check's then.
    if (m_bChecking)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutexQueue);
        if (!m_listUpdateQueue.isEmpty())
            return true;
    }
    for (const auto &entry : m_mapUpdateItems) {
        if (entry.second.nState == 1)
            return true;
    }
    return false;
}

void LiveUpdateDlg::startCancelling()
{
    if (m_bCancelled)
        return;
    m_bCancelled = true;
    LogPrintf("The user cancelled the update\n");
    ui->pushButton_updateNow->hide();
    ui->pushButton_cancel->setEnabled(false);
    ui->label_topTips->hide();
    showMessage(translateMessage("Cancelling..."));
    stopRunningDownloads();

    // Products still waiting leave the queue unstarted; the running one leaves it when its
    // worker ends.
    QStringList dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutexQueue);
        for (const QString &id : std::as_const(m_listUpdateQueue)) {
            const UpdateItemInfo *item = m_mapUpdateItems.find(id);
            if (!item || item->nState != 1)
                dropped << id;
        }
        for (const QString &id : std::as_const(dropped))
            m_listUpdateQueue.removeAll(id);
    }
    for (const QString &id : std::as_const(dropped))
        reportCancelled(id);
    slot_checkUpdateQueue();
}

void LiveUpdateDlg::stopRunningDownloads()
{
    for (const auto &[id, item] : m_mapUpdateItems) {
        const int mode = item.nMode;
        if (item.nState != 1 || (mode != 1 && mode != 2))
            continue;
        const auto updater = m_mapUpdaters.find(id);
        if (updater == m_mapUpdaters.end())
            continue;
        if (IDownloadProxy *engine = updater->second->GetDownloadProxy())
            engine->Stop();
    }
}

void LiveUpdateDlg::reportCancelled(const QString &strCID)
{
    const UpdateItemInfo *item = m_mapUpdateItems.find(strCID);
    const auto updater = m_mapUpdaters.find(strCID);
    const auto runConfig = m_mapRunConfigs.find(strCID);
    ui->tableView_update->setItemStatus(strCID, StatusAvailable);
    if (!item || updater == m_mapUpdaters.end() || runConfig == m_mapRunConfigs.end())
        return;
    UpgradeRecord &record = runConfig->second->upgradeRecord;
    SetFailure(record, kResultCancelled, 0, "cancelled before it started");
    record.transferErrorCode = 0;
    const QString type = takesFullInstaller(strCID) ? QStringLiteral("setup") : QStringLiteral("increment");
    SendWorkerRecord(WorkerRecord(*item, strCID, type, record, updater->second->GetDownloadProxy()), *m_pRunConfig);
}

void LiveUpdateDlg::MarkCancelled(const UpdateWorkerTask &task)
{
    LogPrintf("The update of %s was cancelled\n", local8(task.strCID).c_str());
    SetFailure(task.pRunConfig->upgradeRecord, kResultCancelled, 0, "cancelled by the user");
    emit task.pDialog->sig_updateUiStatus(task.strCID, StatusAvailable);
}

void LiveUpdateDlg::FullInstallerWorker(UpdateWorkerTask task)
{
    RunFullInstaller(task);
    FinishWorker(task, QStringLiteral("setup"));
}

void LiveUpdateDlg::RunFullInstaller(const UpdateWorkerTask &task)
{
    LiveUpdateDlg *dialog = task.pDialog;
    emit dialog->sig_updateUiStatus(task.strCID, StatusDownloading);
    if (!dialog->m_bCancelled)
        task.pUpdater->DownloadSetup();
    // Whatever the download's outcome, a cancelled run installs nothing.
    if (dialog->m_bCancelled) {
        MarkCancelled(task);
        return;
    }
    const int state = task.pUpdater->GetState();
    if (state == CUpdateManager::kSucceeded) {
        task.pItem->nMode = 3;
        emit dialog->sig_updateUiStatus(task.strCID, StatusInstalling);
        const bool installed = task.strCID == dialog->m_strClientType ? task.pUpdater->RunSetupSilentAndLaunch()
                                                                       : task.pUpdater->RunSetupVerySilent();
        if (installed) {
            emit dialog->sig_updateUiStatus(task.strCID, StatusFinished);
            task.pItem->bSucceeded = true;
        } else {
            // The manager tags its own failures; the report must never read as a success.
            if (task.pRunConfig->upgradeRecord.result == kResultNoError)
                SetFailure(task.pRunConfig->upgradeRecord, kResultRunSetupFailed, 0, "the installer did not run");
            emit dialog->sig_updateUiStatus(task.strCID, StatusFailed);
        }
    } else if (state == CUpdateManager::kFailed) {
        emit dialog->sig_updateUiStatus(task.strCID, StatusFailed);
    }
}

void LiveUpdateDlg::IncrementalWorker(UpdateWorkerTask task)
{
    LiveUpdateDlg *dialog = task.pDialog;
    emit dialog->sig_updateUiStatus(task.strCID, StatusDownloading);
    if (!dialog->m_bCancelled)
        task.pUpdater->DownloadIncrement();
    if (dialog->m_bCancelled) {
        MarkCancelled(task);
        FinishWorker(task, QStringLiteral("increment"));
        return;
    }
    const int state = task.pUpdater->GetState();
    bool failed = state == CUpdateManager::kFailed;
    if (state == CUpdateManager::kSucceeded) {
        task.pItem->nMode = 4;
        emit dialog->sig_updateUiStatus(task.strCID, StatusInstalling);
        const bool pseudoUpdate = IsEnabled(kPseudoUpdateKey);
        const bool applied = pseudoUpdate || task.pUpdater->ApplyIncrement();
        if (applied && InstallAppliedPackage(*task.pItem, *task.pRunConfig, *dialog->m_pRunConfig, pseudoUpdate,
                                             dialog->m_bCancelled)) {
            emit dialog->sig_updateUiStatus(task.strCID, StatusFinished);
            task.pItem->bSucceeded = true;
        } else if (task.pRunConfig->upgradeRecord.result == kResultCancelled) {
            emit dialog->sig_updateUiStatus(task.strCID, StatusAvailable);
        } else {
            failed = true;
        }
    }
    // Whatever made the package fail, the product's full installer (when the server named one)
    // is the way that needs nothing of the installed files: it runs at once, in this worker,
    // unless the user has cancelled meanwhile.
    if (failed && dialog->m_bCancelled) {
        MarkCancelled(task);
        failed = false;
    }
    if (failed && !task.pRunConfig->cfgDownloadUrl.empty()) {
        LogPrintf("The incremental update of %s failed (%s); trying its full installer\n", local8(task.strCID).c_str(),
                  task.pRunConfig->upgradeRecord.result.c_str());
        SendRecord(task, QStringLiteral("increment"), QVariantMap());
        task.pRunConfig->upgradeRecord = UpgradeRecord();
        task.pRunConfig->upgradeRecord.result = kResultNoError;
        task.pItem->nMode = 1;
        RunFullInstaller(task);
        FinishWorker(task, QStringLiteral("setup"), QVariantMap{{QStringLiteral("fallback"), QStringLiteral("full")}});
        return;
    }
    if (failed)
        emit dialog->sig_updateUiStatus(task.strCID, StatusFailed);
    FinishWorker(task, QStringLiteral("increment"));
}

void LiveUpdateDlg::SendRecord(const UpdateWorkerTask &task, const QString &type, const QVariantMap &extra)
{
    QVariantMap record =
        WorkerRecord(*task.pItem, task.strCID, type, task.pRunConfig->upgradeRecord, task.pUpdater->GetDownloadProxy());
    // Inserting replaces a field of the same name, so extra values win over the standard ones.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        record.insert(it.key(), it.value());
    SendWorkerRecord(record, *task.pDialog->m_pRunConfig);
}

// Ends every worker that was started: state, queue, report, then the follow-up slots. The steps
// use the dialog and the task's pointers, so all of them must come before the gate is left.
void LiveUpdateDlg::FinishWorker(const UpdateWorkerTask &task, const QString &type, const QVariantMap &extra)
{
    LiveUpdateDlg *dialog = task.pDialog;
    task.pItem->nState = 2;
    {
        std::lock_guard<std::mutex> lock(dialog->m_mutexQueue);
        // Happens before the queue check is posted, so that check no longer finds this product and
        // can pick the next one.
        dialog->m_listUpdateQueue.removeAll(task.strCID);
    }
    SendRecord(task, type, extra);
    // Queued calls run in the dialog's own thread, in the order posted here, and the worker does
    // not wait for them.
    QMetaObject::invokeMethod(dialog, "slot_timer", Qt::QueuedConnection);
    QMetaObject::invokeMethod(dialog, "slot_updateFinishStatus", Qt::QueuedConnection);
    QMetaObject::invokeMethod(dialog, "slot_checkUpdateQueue", Qt::QueuedConnection);
    // The last touch: from here on the dialog may go.
    const std::shared_ptr<UpdateWorkerGate> gate = dialog->m_pWorkerGate;
    gate->leave();
}

void LiveUpdateDlg::on_pushButton_updateNow_clicked()
{
    ui->pushButton_updateNow->hide();
    ui->widget_whatIsNewNew->hide();
    ui->widgetRecommend->setEnabled(false);
    setMainButton(ui->pushButton_cancel);

    UpdateItemMap chosen;
    QSet<QString> chosenIds;
    for (const auto &[id, item] : tickedRecommendations()) {
        if (m_mapUpdateItems.contains(id))
            continue;
        m_mapUpdateItems.insert(id, item);
        if (m_mapRunConfigs.find(id) == m_mapRunConfigs.end()) {
            CreateProductContext(item);
            m_mapRunConfigs[id]->cfgDownloadUrl = item.strCfgDownloadUrl.toLocal8Bit().toStdString();
            // The version its signed download configuration must name.
            m_mapRunConfigs[id]->last_current_version = item.strNewVersionNum.toLocal8Bit().toStdString();
        }
        chosen.insert(id, item);
        chosenIds.insert(id);
    }
    LiveUpdateDataStatisticsManager::Instance()->Enqueue(RecommendationRecord(m_mapRecommendItems, chosenIds));
    ui->tableView_update->addProducts(chosen);

    for (const auto &[id, item] : m_mapUpdateItems) {
        if (!item.bSucceeded)
            slot_addUpdateItem(id);
    }
    slot_setWindgetsShowHideStatus_softwareWithAD();
    QMetaObject::invokeMethod(this, "slot_checkUpdateQueue", Qt::QueuedConnection);
}

void LiveUpdateDlg::on_pushButton_restart_clicked()
{
    RestartProduct(*m_pRunConfig);
}

UpdateItemMap LiveUpdateDlg::tickedRecommendations() const
{
    return ui->widgetRecommend->tickedRecommendations();
}
