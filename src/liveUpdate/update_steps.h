#pragma once
// The steps an update worker takes besides calling the product's update manager: the choice of
// the full installer, the hand-over to the post-update program, the restart of the launching
// product, the log archive that goes with a failure report, and the statistics records.

#include "liveUpdate/update_item_info.h"

#include <QSet>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

class IDownloadProxy;
class RunConfig;
struct UpgradeRecord;

inline constexpr const char kResultNoError[] = "no_error";
// Result tags of our own for failures that the update manager leaves at "no_error".
inline constexpr const char kResultRunSetupFailed[] = "error_run_setup";
inline constexpr const char kResultPostUpdateFailed[] = "error_post_update";
// The user cancelled the update before the product's files were copied: its download was
// stopped, or it never started.
inline constexpr const char kResultCancelled[] = "error_cancelled";

// Marks a failed step in the product's record, so that its statistics carry the error fields
// and the log archive.
void SetFailure(UpgradeRecord &record, const char *result, int code, const std::string &text);

// Whether a product is listed in the table, and so is updated by "Update Now" and counted for
// Done: an installed product with a new version, or a ticked recommendation. A product that was
// checked and has nothing new is neither.
bool IsListed(const UpdateItemInfo &item);

// Whether a product must take its full installer whatever the server offers: client types 57 and
// 58 need "plcore.dll" in their installation folder, and force_newsetup asks for it. `runConfig`
// is the product's own run configuration.
bool FullInstallerForced(const RunConfig &runConfig, const QString &installPath);

// Counts the running update workers, so that the dialog can wait for them before it goes away.
// Workers hold it through a shared pointer: it outlives the dialog while a worker still leaves.
class UpdateWorkerGate
{
public:
    void enter();
    void leave();
    void waitUntilIdle();

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_nRunning = 0;
};

// After a package has been applied into the unpack folder: clears the download folder, hands the
// product's run configuration to the post-update program (skipped with `pseudoUpdate`), clears
// the unpack folder and restarts the launching product. True when the files were copied into
// place; otherwise the product's record says why ("error_post_update"). When the program fails,
// is refused elevation or is killed, its recovery ("--recover", elevated the same way) runs at
// once; the launching product is restarted only when the folder is then wholly old or new. A
// program that could not undo its copy (kNotRecovered) is not asked again: the product is left
// alone until the recovery at the next start.
// `cancelled` is read twice: set before the copy starts, nothing is copied ("error_cancelled");
// set by the time the copy has ended (which is never cut short), nothing is restarted.
bool InstallAppliedPackage(const UpdateItemInfo &item, RunConfig &runConfig, const RunConfig &startupConfig,
                           bool pseudoUpdate, const std::atomic<bool> &cancelled);

// At start-up, before the check: every product folder of the registry that holds a copy journal
// (an interrupted copy) is recovered by the product's post-update program, elevated. A refused
// elevation leaves the journal for the next start and is logged. Returns the journals found.
int RecoverInterruptedCopies();

// Ends the launching product (app_name of the start-up configuration) and starts it again from
// app_path, detached and without a shell.
void RestartProduct(const RunConfig &startupConfig);

// A fresh "log.zip" in the start-up configuration's temporary folder holding "update.log" and
// "utilities.log" of its "updateLog/" folder; empty when it cannot be created.
QString CreateLogArchive(const RunConfig &startupConfig);

// The record of one product's update ("setup" or "increment").
QVariantMap WorkerRecord(const UpdateItemInfo &item, const QString &strCID, const QString &type,
                         const UpgradeRecord &record, IDownloadProxy *engine);
// Queues a successful or cancelled run's record; a failed one goes at once with the log archive
// attached (a cancel is the user's choice, not a fault to look into).
void SendWorkerRecord(QVariantMap record, const RunConfig &startupConfig);

// The record of the recommended products offered at "Update Now", `chosen` being those ticked.
QVariantMap RecommendationRecord(const UpdateItemMap &recommended, const QSet<QString> &chosen);
