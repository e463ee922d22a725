/*
 * Builds statistics records as text and uploads them through the utility service in two ways:
 * QueueLoop sends queued records one by one on its own thread, and SendNow uploads one record with
 * a file on another. A failed SendNow upload joins the queue. Shutdown drains the queue and writes
 * what is left to the store folder, from which LoadStored queues it again. queueMutex guards the
 * queue and the store folder's name, sendMutex admits one sender at a time, uploadMutex guards the
 * upload thread and its pending data, and sleepMutex belongs to the queue thread's pause.
 */
#include "liveUpdate/data_statistics_manager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <thread>

#include "liveUpdate/statistics_attachment.h"
#include "tavcommon/download_proxy.h"
#include "tavcommon/log.h"
#include "tavcommon/utility_service_adapter.h"

namespace {

// Pause after each round of the queue thread, except after a successful send while draining.
constexpr auto kQueuePause = std::chrono::milliseconds(1000);
// How often Shutdown looks whether the queue has drained.
constexpr auto kDrainPoll = std::chrono::milliseconds(20);
// Time a stopped queue thread always gets to notice, even when the drain used up the limit.
constexpr auto kStopGrace = std::chrono::milliseconds(200);
// A store file is ours only below this size (a few hundred records); a larger one is removed
// unread, as are records beyond the count limit: the folder is the user's to write.
constexpr qint64 kStoreFileLimit = 4 * 1024 * 1024;
constexpr int kStoredRecordLimit = 500;
// These patterns must match the names that Store and UploadPending give their files, or LoadStored
// will not find them.
const char kStorePattern[] = "unsent-*.records";
const char kAttachmentPattern[] = "attachment-*";
constexpr char kNoDataStats[] = "Error: utitlity service data stats instance is null\n";

// One record value as JSON; false for a kind records do not carry.
bool ToJson(const QVariant &value, QJsonValue &json);

// Calls ToJson for each value, which calls back here for nested maps. A value of an unsupported
// kind loses its key; the rest of the map stays.
QJsonObject MapToJson(const QVariantMap &map)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        QJsonValue json;
        if (ToJson(it.value(), json)) {
            object.insert(it.key(), json);
        } else {
            qCritical("date type error!");
        }
    }
    return object;
}

bool ToJson(const QVariant &value, QJsonValue &json)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::QString:
        json = value.toString();
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        json = value.toLongLong();
        return true;
    case QMetaType::ULongLong:
        // JSON numbers are made from a double here, so values above 2^53 are rounded:
        // 9007199254740993 becomes 9007199254740992.
        json = static_cast<double>(value.toULongLong());
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        json = value.toDouble();
        return true;
    case QMetaType::Bool:
        json = value.toBool();
        return true;
    case QMetaType::QVariantMap:
        json = MapToJson(value.toMap());
        return true;
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &item : value.toList()) {
            QJsonValue element;
            if (ToJson(item, element)) {
                array.append(element);
            } else {
                // A refused element is left out and not replaced by null, so later ones move up:
                // three elements with a bad second one give an array of two.
                qCritical("date type error!");
            }
        }
        json = array;
        return true;
    }
    case QMetaType::QStringList:
        json = QJsonArray::fromStringList(value.toStringList());
        return true;
    default:
        return false;
    }
}

// Text that does not parse, or is not an array, gives an empty list.
QVariantList ParseUrlArray(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).array().toVariantList();
}

} // namespace

LiveUpdateDataStatisticsManager *LiveUpdateDataStatisticsManager::Instance()
{
    static std::mutex creationLock;
    static LiveUpdateDataStatisticsManager *instance = nullptr;
    std::lock_guard<std::mutex> lock(creationLock);
    if (!instance)
        instance = new LiveUpdateDataStatisticsManager();
    // The instance is not deleted here, so a thread that Shutdown had to detach can go on using
    // it.
    return instance;
}

// Both upload threads read the endpoint and the record type without a lock, so set both before
// StartQueue or SendNow.
void LiveUpdateDataStatisticsManager::SetEndpoint(const QString &value)
{
    endpoint = value;
}

void LiveUpdateDataStatisticsManager::SetRecordType(const QString &value)
{
    recordType = value;
}

void LiveUpdateDataStatisticsManager::StartQueue()
{
    // An earlier thread must be joined first: assigning to a std::thread that is still joinable
    // ends the process.
    StopQueue();
    stopQueue = false;
    // Set before the thread starts, so that Shutdown cannot take a thread that has not run yet for
    // one that has ended.
    queueThreadRunning = true;
    queueThread = std::thread(&LiveUpdateDataStatisticsManager::QueueLoop, this);
}

// Waits for an upload in progress to return; does nothing harmful when no thread runs.
void LiveUpdateDataStatisticsManager::StopQueue()
{
    {
        std::lock_guard<std::mutex> lock(sleepMutex);
        // Changed under sleepMutex, or the loop could test the flag, miss the notification and
        // sleep out its whole pause.
        stopQueue = true;
    }
    sleepWake.notify_all();
    if (queueThread.joinable())
        queueThread.join();
}

void LiveUpdateDataStatisticsManager::Enqueue(QVariantMap record)
{
    // The text is built now, so record_time tells when the record was queued and not when it was
    // sent.
    Append(BuildRecordText(std::move(record)), QString());
}

void LiveUpdateDataStatisticsManager::Append(const QByteArray &text, const QString &file)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    // The id lets QueueLoop tell, after an upload, whether the front entry is still the one it
    // sent.
    queue.push_back(Entry{nextId++, text, file});
}

int LiveUpdateDataStatisticsManager::QueuedCount()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return static_cast<int>(queue.size());
}

// Waits for the previous upload to end and then starts this one, so the caller may block for as
// long as that upload takes. The file is opened on the upload thread, so it must still exist after
// this returns.
void LiveUpdateDataStatisticsManager::SendNow(QVariantMap record, const QString &filePath)
{
    const QByteArray text = BuildRecordText(std::move(record));
    std::lock_guard<std::mutex> sender(sendMutex);
    JoinUpload();
    std::lock_guard<std::mutex> lock(uploadMutex);
    // Only after the join may these change, as UploadPending reads them without a lock.
    pendingRecord = text;
    pendingFile = filePath;
    uploadRunning = true;
    uploadThread = std::thread(&LiveUpdateDataStatisticsManager::UploadPending, this);
}

void LiveUpdateDataStatisticsManager::WaitForUpload()
{
    // Holding sendMutex keeps another SendNow from starting an upload during the wait.
    std::lock_guard<std::mutex> sender(sendMutex);
    JoinUpload();
}

// The caller must hold sendMutex.
void LiveUpdateDataStatisticsManager::JoinUpload()
{
    // The join runs outside uploadMutex, so that Shutdown is never kept waiting behind it.
    std::thread running;
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        // After the move uploadThread is empty, so from then on only uploadRunning shows Shutdown
        // that an upload is in progress.
        running = std::move(uploadThread);
    }
    if (running.joinable())
        running.join();
}

// Copies the front entry and leaves it queued during the upload, so that Shutdown can still store
// it if the upload hangs. A failed record stays at the front and is tried again after the pause,
// so the order is kept.
void LiveUpdateDataStatisticsManager::QueueLoop()
{
    while (!stopQueue) {
        Entry first{0, QByteArray(), QString()};
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (!queue.empty())
                first = queue.front();
        }
        bool sent = false;
        if (!first.text.isEmpty()) {
            ITavDataStats *stats = IUtilityServiceAdatper::Instance().DataStats();
            // Without the service the thread ends; the records stay queued for Shutdown to store.
            if (!stats)
                break;
            // A failure record that waited here still takes its file along, under a new record id:
            // the copy in the store folder, read through the descriptor opened here.
            const StatisticsAttachment attachment(first.file, StoreFolder());
            const QByteArray file = attachment.uploadPath();
            const bool withFile = attachment.valid();
            const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8();
            const int result =
                stats->Upload(endpoint.toUtf8().constData(), recordType.toUtf8().constData(), first.text.constData(),
                              withFile ? file.constData() : nullptr, withFile ? id.constData() : nullptr);
            if (result == 0) {
                {
                    // Shutdown may have taken the queue over meanwhile.
                    std::lock_guard<std::mutex> lock(queueMutex);
                    if (!queue.empty() && queue.front().id == first.id)
                        queue.pop_front();
                }
                // Only after success: a record that is tried again still needs its copy.
                RemoveAttachment(first.file, StoreFolder());
                sent = true;
            }
        }
        // While draining, one success leads straight to the next record; a failure still pauses,
        // so a service that is down is not called in a tight loop.
        if (sent && draining)
            continue;
        const bool wasDraining = draining;
        std::unique_lock<std::mutex> lock(sleepMutex);
        // Waits for a change of draining and not for its being true. Shutdown thus cuts a normal
        // pause short, while a loop that is already draining still gets its full pause after a
        // failure.
        sleepWake.wait_for(lock, kQueuePause,
                           [this, wasDraining] { return stopQueue.load() || draining.load() != wasDraining; });
    }
    queueThreadRunning = false;
}

void LiveUpdateDataStatisticsManager::UploadPending()
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ITavDataStats *stats = IUtilityServiceAdatper::Instance().DataStats();
    if (!stats) {
        LogPrintf("%s", kNoDataStats);
        uploadRunning = false;
        return;
    }
    const StatisticsAttachment attachment(pendingFile);
    if (!pendingFile.isEmpty() && !attachment.valid())
        LogPrintf("Error: the attached file is not a regular file with one name; sent without it\n");
    const QByteArray file = attachment.uploadPath();
    const int result =
        stats->Upload(endpoint.toUtf8().constData(), recordType.toUtf8().constData(), pendingRecord.constData(),
                      file.isEmpty() ? nullptr : file.constData(), id.toUtf8().constData());
    if (result != 0) {
        LogPrintf("Error: upload data stats failed\n");
        // The record waits in the queue with a copy of its file: the archive's own name is reused
        // by the next failure report.
        QString copy;
        const QString store = StoreFolder();
        // Without a store folder, or when the copy fails, the record is still queued, just without
        // its file.
        if (attachment.valid() && !store.isEmpty() && QDir().mkpath(store)) {
            copy = QDir(store).filePath(QStringLiteral("attachment-%1.zip").arg(id));
            if (!attachment.copyTo(copy))
                copy.clear();
        }
        // Must come before uploadRunning is cleared. Otherwise Shutdown could see the upload as
        // finished, take over the queue before the record is in it, and lose the record.
        Append(pendingRecord, copy);
    }
    uploadRunning = false;
}

// Compares the parent folders: with the store "/a/store", "/a/store/x.zip" is removed while
// "/a/x.zip" and "/a/store/sub/x.zip" stay. The test for an empty store folder matters because
// QDir of an empty path means the working directory.
void LiveUpdateDataStatisticsManager::RemoveAttachment(const QString &file, const QString &storeFolder)
{
    // Only the copies this manager made; a caller's file stays.
    if (!file.isEmpty() && !storeFolder.isEmpty() &&
        QFileInfo(file).absolutePath() == QDir(storeFolder).absolutePath()) {
        QFile::remove(file);
    }
}

void LiveUpdateDataStatisticsManager::SetStoreFolder(const QString &folder)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    storeFolder = folder;
}

// Takes queueMutex, which is not recursive, so it must not be called while that lock is held.
QString LiveUpdateDataStatisticsManager::StoreFolder()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return storeFolder;
}

// Works in three steps: let the queue drain until the limit, tell the thread to stop, then store
// what is left. Returns false when a thread was still running; this object must then outlive that
// thread.
bool LiveUpdateDataStatisticsManager::Shutdown(std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    {
        std::lock_guard<std::mutex> lock(sleepMutex);
        draining = true;
    }
    sleepWake.notify_all();
    // If the queue thread has already ended, waiting for its records would be pointless, so they
    // do not count here.
    while (Clock::now() < deadline && (uploadRunning || (queueThreadRunning && QueuedCount() > 0))) {
        std::this_thread::sleep_for(kDrainPoll);
    }
    {
        std::lock_guard<std::mutex> lock(sleepMutex);
        stopQueue = true;
    }
    sleepWake.notify_all();
    // With a limit of 3000 ms, a drain finished after 500 ms leaves the thread until 3000 to stop;
    // a drain that used up the limit leaves it until about 3200.
    const Clock::time_point stopDeadline = std::max(deadline, Clock::now() + kStopGrace);
    while (Clock::now() < stopDeadline && (uploadRunning || queueThreadRunning)) {
        std::this_thread::sleep_for(kDrainPoll);
    }

    // What is left, the upload still running included: stored twice rather than lost.
    std::list<Entry> left;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // After the swap these entries belong to this function alone; a loop still running finds
        // them gone.
        left.swap(queue);
    }
    bool ended = true;
    if (queueThread.joinable()) {
        // Joining a thread stuck in an upload could block far past the limit, so it is detached
        // instead.
        if (queueThreadRunning) {
            queueThread.detach();
            ended = false;
        } else {
            queueThread.join();
        }
    }
    {
        // A running upload counts even while a worker's SendNow holds its thread to join it.
        std::lock_guard<std::mutex> lock(uploadMutex);
        if (uploadRunning) {
            // The entry is only for Store and never enters the queue, so its id does not matter.
            // uploadMutex keeps SendNow from changing the pending data while it is copied.
            left.push_back(Entry{0, pendingRecord, pendingFile});
            if (uploadThread.joinable())
                uploadThread.detach();
            ended = false;
        } else if (uploadThread.joinable()) {
            uploadThread.join();
        }
    }
    const QString store = StoreFolder();
    left.remove_if([&store](const Entry &entry) {
        // BuildRecordText gives empty text when the service or one of its records was not
        // available; there is nothing to store.
        if (!entry.text.isEmpty())
            return false;
        RemoveAttachment(entry.file, store); // a dropped record takes its attachment along
        return true;
    });
    if (!left.empty() && !Store(left)) {
        LogPrintf("Error: %d statistics records could not be kept for the next start\n", static_cast<int>(left.size()));
    }
    // Lets a queue started again later run at its normal pace; stopQueue is reset by StartQueue.
    draining = false;
    return ended;
}

// Writes one line per record: the text in Base64, then, if there is an attachment, a space and its
// file name in Base64. Base64 contains neither spaces nor line ends, so LoadStored can split on
// both. The text "{}" with the file "a.zip" gives "e30= YS56aXA=".
bool LiveUpdateDataStatisticsManager::Store(const std::list<Entry> &entries)
{
    const QString store = StoreFolder();
    if (store.isEmpty() || !QDir().mkpath(store))
        return false;
    QFile::setPermissions(store, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QDir folder(store);
    QByteArray lines;
    for (const Entry &entry : entries) {
        lines += entry.text.toBase64();
        QString name;
        if (!entry.file.isEmpty()) {
            // The attachment must lie in the store folder to be taken back.
            if (QFileInfo(entry.file).absolutePath() == folder.absolutePath()) {
                if (StatisticsAttachment(entry.file, store).valid())
                    name = QFileInfo(entry.file).fileName();
            } else {
                const QString copy =
                    QStringLiteral("attachment-%1.zip").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
                // A failed copy costs the record its attachment, not its place in the file.
                if (StatisticsAttachment(entry.file).copyTo(folder.filePath(copy)))
                    name = copy;
            }
        }
        if (!name.isEmpty())
            lines += ' ' + name.toUtf8().toBase64();
        lines += '\n';
    }
    QFile file(
        folder.filePath(QStringLiteral("unsent-%1.records").arg(QUuid::createUuid().toString(QUuid::WithoutBraces))));
    // NewOnly makes the open fail if the name already exists, so no other file is overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QFile buffers its writes, so a full disk may show only at the flush. A partly written file
    // is removed, so that no cut-off record is read back later.
    const bool written = file.write(lines) == lines.size() && file.flush();
    file.close();
    if (!written)
        file.remove();
    return written;
}

// Queues the records of earlier runs, removes their files and returns how many were queued.
int LiveUpdateDataStatisticsManager::LoadStored()
{
    const QString store = StoreFolder();
    if (store.isEmpty())
        return 0;
    const QDir folder(store);
    int count = 0;
    // Time sorts newest first and Reversed turns that round, so older files are queued first and
    // the count limit drops the newest records.
    const QFileInfoList files = folder.entryInfoList(
        {QLatin1String(kStorePattern)}, QDir::Files | QDir::Hidden | QDir::System, QDir::Time | QDir::Reversed);
    for (const QFileInfo &info : files) {
        QFile file(info.filePath());
        // A link or an oversized file is not even opened; it yields no lines but is still removed
        // below.
        const bool ours = !info.isSymLink() && info.size() <= kStoreFileLimit && file.open(QIODevice::ReadOnly);
        const QList<QByteArray> lines = ours ? file.readAll().split('\n') : QList<QByteArray>();
        file.close();
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.split(' ');
            const QByteArray text = QByteArray::fromBase64(fields[0]);
            // The piece after the last line end is empty and is skipped here; split gives at least
            // one field, so fields[0] exists even then.
            if (text.isEmpty() || count >= kStoredRecordLimit)
                continue;
            QString attachment;
            if (fields.size() > 1) {
                // A plain name of a file in the store folder, nothing else.
                const QString name = QString::fromUtf8(QByteArray::fromBase64(fields[1]));
                const QFileInfo candidate(folder.filePath(name));
                if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String("..") &&
                    name != QLatin1String(".") && candidate.isFile() && !candidate.isSymLink()) {
                    attachment = candidate.filePath();
                }
            }
            Append(text, attachment);
            ++count;
        }
        // Removed so that the next start does not queue the records twice; until Shutdown stores
        // them again, they exist only in memory.
        QFile::remove(info.filePath());
    }
    // Attachments no queued record names go: those of records dropped over the count limit and
    // of store files removed unread.
    QSet<QString> named;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Goes through the whole queue and not just the loaded records, so copies that
        // UploadPending queued earlier in this run are kept.
        for (const Entry &entry : queue) {
            if (!entry.file.isEmpty())
                named.insert(QFileInfo(entry.file).absoluteFilePath());
        }
    }
    const QFileInfoList attachments = folder.entryInfoList(
        {QLatin1String(kAttachmentPattern)}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : attachments) {
        if (!named.contains(info.absoluteFilePath()))
            QFile::remove(info.filePath());
    }
    if (count > 0)
        LogPrintf("%d statistics records of an earlier run queued\n", count);
    return count;
}

void LiveUpdateDataStatisticsManager::AddDownloadFields(IDownloadProxy *engine, QVariantMap &record)
{
    auto *multi = dynamic_cast<DownloadProxyMulti *>(engine);
    // A null engine or one of another type leaves the record as it was.
    if (!multi)
        return;
    const DownloadReport report = multi->GetReport();
    if (report.allUrls[0] == '\0')
        return;
    record["all_url_info"] = ParseUrlArray(report.allUrls);
    record["used_url_info"] = ParseUrlArray(report.usedUrls);
    record["amazon_download"] = report.amazonUsed;
    record["download_amazom_size_kb"] = static_cast<qlonglong>(report.amazonKb);
    // The fields above are still set; only the three error fields below are left out.
    if (report.hideErrors)
        return;
    record["curl_error"] = report.curlError;
    record["last_fail_link"] = QString::fromUtf8(report.lastFailLink);
    record["repair_link"] = QString::fromUtf8(report.repairLink);
}

// Stamps the time, turns the map into JSON and adds it as "update" to a record that merges the
// service's product, session and system records. Returns empty text when the service or one of
// these records is missing.
QByteArray LiveUpdateDataStatisticsManager::BuildRecordText(QVariantMap record)
{
    record["record_time"] = QDateTime::currentDateTime().toString("yyyy-MM-dd-hh-mm-ss");
    const QByteArray json = QJsonDocument(MapToJson(record)).toJson(QJsonDocument::Indented);

    ITavDataStats *stats = IUtilityServiceAdatper::Instance().DataStats();
    if (!stats) {
        LogPrintf("%s", kNoDataStats);
        return QByteArray();
    }
    ITavRecord *first = stats->CreateProductRecord();
    ITavRecord *second = stats->CreateSystemRecord();
    ITavRecord *third = stats->CreateSessionRecord();
    QByteArray text;
    if (first && second && third) {
        first->Merge(third);
        first->Merge(second);
        first->AddText("update", json.constData());
        // Copied before the Release calls below, after which the record's own text may no longer
        // be used.
        text = QByteArray(first->Text());
    }
    // Reached also when one creation failed: if only the second is null, the other two are still
    // released.
    for (ITavRecord *record : {first, second, third}) {
        if (record)
            record->Release();
    }
    return text;
}
