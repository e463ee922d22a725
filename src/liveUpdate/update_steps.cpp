#include "liveUpdate/update_steps.h"

#include "liveUpdate/data_statistics_manager.h"
#include "liveUpdate/local8.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/file_system.h"
#include "tavcommon/platform/process.h"
#include "tavcommon/platform/registry.h"
#include "tavcommon/post_update_protocol.h"
#include "tavcommon/run_config.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtGlobal>

#include <minizip/zip.h>

#include <cstdio>

namespace {

const char kHandOverName[] = "liveUpdate.xml";
const char kCoreFile[] = "plcore.dll";
const char *const kCoreFileClientTypes[] = {"57", "58"};
const char *const kArchivedLogs[] = {"update.log", "utilities.log"};

bool endsInSeparator(const std::string &path)
{
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

std::string withTrailingSeparator(std::string folder)
{
    if (!endsInSeparator(folder))
        folder += '/';
    return folder;
}

// Removes a folder (ending in a separator) with its content when it exists.
void removeFolder(const std::string &folder)
{
    if (FileExists(folder))
        DeleteTree(folder, kDeleteAll);
}

bool readWholeFile(const std::string &path, std::string &data)
{
    std::FILE *file = OpenStdioFile(path, "rb");
    if (!file)
        return false;
    char buffer[1 << 16];
    data.clear();
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        data.append(buffer, got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// minizip opens its files with fopen, which takes the local code page on Windows: the archive's
// UTF-8 path goes through the platform's own fopen instead; the rest of the stdio functions stay.
voidpf ZCALLBACK openArchiveFile(voidpf, const void *path, int mode)
{
    const char *fopenMode = nullptr;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ)
        fopenMode = "rb";
    else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
        fopenMode = "r+b";
    else if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        fopenMode = "wb";
    return path && fopenMode ? OpenStdioFile(static_cast<const char *>(path), fopenMode) : nullptr;
}

zipFile openNewArchive(const std::string &path)
{
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = openArchiveFile;
    return zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
}

// Whether a file, folder or link is at the native `path`, looked at without following a link.
bool entryPresent(const std::string &path)
{
    FileStatus status;
    return QueryEntry(path, &status);
}

// The hand-over file carries the product's whole run configuration, its password included, so
// it lives in a folder of the user's own (mode 0700 on Linux) in the temporary folder, and the
// folder goes when the object does.
class HandOverFolder
{
public:
    HandOverFolder() : m_folder(MakeTemporaryFolder("liveUpdate-")) { }
    ~HandOverFolder()
    {
        if (!m_folder.empty())
            DeleteTree(m_folder, kDeleteAll);
    }
    HandOverFolder(const HandOverFolder &) = delete;
    HandOverFolder &operator=(const HandOverFolder &) = delete;

    // Writes the product's saved run configuration with its name and new version into
    // "liveUpdate.xml" (mode 0600, created afresh, never through a link); the file's path, or
    // empty on failure.
    std::string write(const RunConfig &product, const UpdateItemInfo &item) const
    {
        if (m_folder.empty())
            return std::string();
        const std::string path = m_folder + kHandOverName;
        FileHandle file;
        if (!file.Open(path, FileHandle::Access::kCreateNew) || !file.SetMode(0600) || !file.Close())
            return std::string();
        RunConfig handOver(product.configPath);
        handOver.Load();
        handOver.liveupdate_versionUpdateProductName = local8(item.strName);
        handOver.liveupdate_versionUpdateProductNameVersion = local8(item.strNewVersion);
        handOver.configPath = path;
        handOver.Save();
        return path;
    }

private:
    std::string m_folder;
};

// Has the post-update program finish or undo an interrupted copy in `productFolder`, elevated
// the same way as the copy itself; true when the folder is wholly old or wholly new afterwards.
bool recoverProductFolder(const std::string &copyProgram, const std::string &productFolder)
{
    // The folder travels as one quoted argument; a quote inside it could not.
    if (productFolder.find('"') != std::string::npos) {
        LogPrintf("Error: cannot recover %s: a quote in the folder name\n", productFolder.c_str());
        return false;
    }
    const std::string parameters = std::string(postupdate::kRecoverSwitch) + " \"" + productFolder + "\"";
    int exitCode = -1;
    const bool started = RunElevatedAndWait(copyProgram, parameters, kShowNormal, kWaitForever, &exitCode);
    if (started && exitCode == postupdate::kDone) {
        LogPrintf("Recovery of %s done\n", productFolder.c_str());
        return true;
    }
    LogPrintf("Error: recovery of %s %s (exit code %d); the journal stays for the next start\n", productFolder.c_str(),
              started ? "failed" : "was refused or did not start", exitCode);
    return false;
}

enum class CopyOutcome {
    Copied, // the files are in place
    Cancelled, // not started: the update was cancelled
    Consistent, // not copied; the product folder is wholly old or wholly new
    MaybeMixed // not copied, and the interrupted copy could not be recovered
};

// Hands the product over to its post-update program and waits for it. When the program fails,
// is refused elevation or is killed, its recovery runs at once, before anything else.
CopyOutcome runPostUpdate(const UpdateItemInfo &item, RunConfig &runConfig, bool pseudoUpdate,
                          const std::atomic<bool> &cancelled)
{
    // The last moment at which a cancel keeps the product as it is; once started, the copy is
    // never cut short.
    if (cancelled) {
        LogPrintf("The update of %s was cancelled before its files were copied\n", local8(item.strName).c_str());
        SetFailure(runConfig.upgradeRecord, kResultCancelled, 0, "cancelled before the copy");
        return CopyOutcome::Cancelled;
    }
    const std::string copyAppName = local8(item.strCopyAppName);
    const std::string copyProgram = GetModuleFolder() + copyAppName;
    HandOverFolder folder;
    const std::string handOver = folder.write(runConfig, item);
    const std::string parameters = handOver + "," + (runConfig.generate_log ? "true" : "false");
    LogPrintf("%s path: %s\n", copyAppName.c_str(), copyProgram.c_str());
    LogPrintf("Run %s param is: %s\n", copyAppName.c_str(), parameters.c_str());
    if (pseudoUpdate)
        return CopyOutcome::Copied;

    // The program runs with administrator rights: it must be one of the updater's own programs.
    if (!IsContainedRelativePath(copyAppName)) {
        LogPrintf("Error: refused copy program name %s\n", copyAppName.c_str());
        SetFailure(runConfig.upgradeRecord, kResultPostUpdateFailed, 0, "copy program refused: " + copyAppName);
        return CopyOutcome::Consistent;
    }
    if (handOver.empty()) {
        LogPrintf("Error: cannot write the hand-over file\n");
        SetFailure(runConfig.upgradeRecord, kResultPostUpdateFailed, 0, "hand-over file not written");
        return CopyOutcome::Consistent;
    }
    int exitCode = -1;
    const bool started = RunElevatedAndWait(copyProgram, parameters, kShowNormal, kWaitForever, &exitCode);
    if (started && exitCode == postupdate::kDone)
        return CopyOutcome::Copied;
    LogPrintf("Error: %s %s, exit code %d\n", copyAppName.c_str(), started ? "failed" : "did not start", exitCode);
    SetFailure(runConfig.upgradeRecord, kResultPostUpdateFailed, exitCode,
               started ? "post-update program failed" : "post-update program did not start");
    // The program kept its journal because a step of its undo failed: asking again at once
    // would meet the same limits. The folder is left alone until the recovery at the next start.
    if (started && exitCode == postupdate::kNotRecovered) {
        LogPrintf("The copy in %s could not be undone; it is recovered at the next start\n",
                  runConfig.app_path.c_str());
        return CopyOutcome::MaybeMixed;
    }
    // No journal: the program changed nothing (it writes the journal before any change), and a
    // user who has just refused elevation is not asked again.
    const std::string journal = NativePath(withTrailingSeparator(runConfig.app_path) + postupdate::kJournalName);
    // Only a journal known to be missing counts: one that cannot be looked at may be there.
    if (EntryIsMissing(journal)) {
        LogPrintf("No interrupted copy in %s\n", runConfig.app_path.c_str());
        return CopyOutcome::Consistent;
    }
    return recoverProductFolder(copyProgram, runConfig.app_path) ? CopyOutcome::Consistent : CopyOutcome::MaybeMixed;
}

} // namespace

void SetFailure(UpgradeRecord &record, const char *result, int code, const std::string &text)
{
    record.result = result;
    record.lastErrorCode = code;
    record.lastErrorText = text;
}

bool IsListed(const UpdateItemInfo &item)
{
    return item.bHasNewVersion || item.bRecommend;
}

// For the client types listed above, a missing core file forces the full installer. With the file
// present, or for other types, the configured flag decides.
bool FullInstallerForced(const RunConfig &runConfig, const QString &installPath)
{
    for (const char *clientType : kCoreFileClientTypes) {
        if (runConfig.client_type != clientType)
            continue;
        const std::string coreFile = withTrailingSeparator(local8(installPath)) + kCoreFile;
        if (!FileExists(coreFile))
            return true;
    }
    return runConfig.force_newsetup;
}

// To be called by the thread that starts a worker, before the start, and matched by exactly one
// leave().
void UpdateWorkerGate::enter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nRunning;
}

void UpdateWorkerGate::leave()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_nRunning;
    m_idle.notify_all();
}

void UpdateWorkerGate::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once when nothing is running; the condition is tested again after each wake-up,
    // so one worker leaving does not end the wait for the others.
    m_idle.wait(lock, [this] { return m_nRunning == 0; });
}

bool InstallAppliedPackage(const UpdateItemInfo &item, RunConfig &runConfig, const RunConfig &startupConfig,
                           bool pseudoUpdate, const std::atomic<bool> &cancelled)
{
    removeFolder(runConfig.DownloadFolder());
    const CopyOutcome outcome = runPostUpdate(item, runConfig, pseudoUpdate, cancelled);
    removeFolder(runConfig.UnpackFolder());
    // A cancelled run leaves every product running as it was, whatever became of the copy.
    if (cancelled)
        LogPrintf("Not restarting the app: the update was cancelled\n");
    // A product is started only from a folder that is wholly old or wholly new.
    else if (outcome == CopyOutcome::MaybeMixed)
        LogPrintf("Not restarting the app: the folder %s may hold a half-done copy\n", runConfig.app_path.c_str());
    else
        RestartProduct(startupConfig);
    return outcome == CopyOutcome::Copied;
}

int RecoverInterruptedCopies()
{
    int found = 0;
    for (RegistryView view : {RegistryView::Native, RegistryView::Wow32}) {
        for (const std::string &key : RegistrySubKeys(view)) {
            const std::string installPath = RegistryReadString(view, key, "InstallPath");
            if (installPath.empty())
                continue;
            const std::string folder = withTrailingSeparator(installPath);
            if (!entryPresent(NativePath(folder + postupdate::kJournalName)))
                continue;
            ++found;
            const std::string copyAppName = RegistryReadString(view, key, "CopyAppName");
            LogPrintf("An interrupted copy was found in %s\n", folder.c_str());
            if (copyAppName.empty() || !IsContainedRelativePath(copyAppName)) {
                LogPrintf("Error: no usable copy program for %s; the journal stays\n", key.c_str());
                continue;
            }
            recoverProductFolder(GetModuleFolder() + copyAppName, folder);
        }
    }
    return found;
}

void RestartProduct(const RunConfig &startupConfig)
{
    // The running instance is ended first, even when no path is known and nothing can be started
    // afterwards.
    KillProcessByName(startupConfig.app_name);
    if (startupConfig.app_path.empty())
        return;
    const std::string path = withTrailingSeparator(startupConfig.app_path) + startupConfig.app_name;
    LogPrintf("Restart the app, %s\n", path.c_str());
    // The path must exist and must not be a folder.
    if (!FileExists(path) || DirectoryExists(path))
        return;
    // The program's own folder also becomes its working directory.
    const std::string program = NativePath(path);
    // The program itself, no shell and no arguments.
    QProcess::startDetached(fromLocal8(program), {}, fromLocal8(GetFolderPart(program)));
}

QString CreateLogArchive(const RunConfig &startupConfig)
{
    const std::string folder = withTrailingSeparator(startupConfig.update_temp_path);
    const std::string archive = NativePath(folder + "log.zip");
    RemoveFile(archive);
    zipFile zip = openNewArchive(archive);
    if (!zip) {
        qInfo("%s", ("[Update Version] ZipCreateFile " + archive + "fail!").c_str());
        return QString();
    }
    const QDateTime now = QDateTime::currentDateTime();
    zip_fileinfo info{};
    info.tmz_date.tm_sec = static_cast<uInt>(now.time().second());
    info.tmz_date.tm_min = static_cast<uInt>(now.time().minute());
    info.tmz_date.tm_hour = static_cast<uInt>(now.time().hour());
    info.tmz_date.tm_mday = static_cast<uInt>(now.date().day());
    info.tmz_date.tm_mon = static_cast<uInt>(now.date().month() - 1);
    info.tmz_date.tm_year = static_cast<uInt>(now.date().year());
    for (const char *name : kArchivedLogs) {
        std::string data;
        if (!readWholeFile(NativePath(folder + "updateLog/" + name), data))
            continue;
        if (zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, data.size() >= 0xffffffffu) != ZIP_OK)
            continue;
        zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return fromLocal8(archive);
}

QVariantMap WorkerRecord(const UpdateItemInfo &item, const QString &strCID, const QString &type,
                         const UpgradeRecord &record, IDownloadProxy *engine)
{
    bool isNumber = false;
    // An id that is not a whole number is reported as 0.
    const int clientId = strCID.toInt(&isNumber, 10);
    QVariantMap fields;
    fields["statistic_version"] = 1;
    fields["app_name"] = item.strName;
    fields["client_id"] = isNumber ? clientId : 0;
    // The dots are removed from a copy, so "7.5.2" is reported as "752" and the item stays
    // unchanged.
    fields["new_version"] = QString(item.strNewVersion).remove(QLatin1Char('.'));
    fields["type"] = type;
    fields["is_recommend"] = item.bRecommend;
    fields["result"] = fromLocal8(record.result);
    LiveUpdateDataStatisticsManager::AddDownloadFields(engine, fields);
    // A successful run carries no error fields at all.
    if (record.result != kResultNoError) {
        fields["last_error_code"] = record.lastErrorCode;
        fields["last_error_string"] = fromLocal8(record.lastErrorText);
        fields["curl_error_code"] = record.transferErrorCode;
    }
    return fields;
}

void SendWorkerRecord(QVariantMap record, const RunConfig &startupConfig)
{
    LiveUpdateDataStatisticsManager *statistics = LiveUpdateDataStatisticsManager::Instance();
    const QString result = record.value("result").toString();
    if (result == QLatin1String(kResultNoError) || result == QLatin1String(kResultCancelled)) {
        statistics->Enqueue(record);
        return;
    }
    const QString archive = CreateLogArchive(startupConfig);
    record["upload_file"] = archive;
    statistics->SendNow(record, archive);
}

// Reports each product that was offered, ticked or not, so that declined offers are counted too.
QVariantMap RecommendationRecord(const UpdateItemMap &recommended, const QSet<QString> &chosen)
{
    QVariantMap products;
    for (const auto &[id, item] : recommended) {
        bool isNumber = false;
        const int clientId = id.toInt(&isNumber, 10);
        // "Video Editor" becomes the key "video_editor"; if two names give the same key, the later
        // product replaces the earlier one.
        const QString key = item.strName.toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
        products[key] = QVariantMap{{"app_name", item.strName},
                                    {"client_id", isNumber ? clientId : 0},
                                    {"user_checked", chosen.contains(id)}};
    }
    return QVariantMap{{"statistic_version", 1}, {"recommend_software", products}};
}
