#pragma once
// Usage statistics: records become upload texts through the utility library and leave only
// through its Upload. Ordinary records wait in a queue whose first entry is retried every
// second until it is accepted; failure records, with an attached file, are sent at once, and
// join the queue (with a copy of their file) when that upload fails.
//
// No record is lost when the updater ends: Shutdown drains the queue for a bounded time and
// writes what is still unsent into the store folder (the updater's state folder, mode 0700):
// one file "unsent-<uuid>.records" per run, mode 0600, a line per record holding the base64 of
// its text and, after a space, the base64 of its attachment's name in that folder. LoadStored
// puts those records back into the queue at the next start and removes the files. A record whose upload was still
// running when the time was up is stored too, so it may arrive twice, never not at all. A run that is killed loses its
// queue. Without a store folder (no state folder: neither XDG_STATE_HOME nor HOME) nothing is kept.
//
// The store folder is the user's to write, so an attachment is read only through a descriptor
// opened once (statistics_attachment.h): a regular file with one name, directly in the store
// folder when it waits there. A record dropped over the store's limits takes its attachment
// along: LoadStored removes every stored attachment that no queued record names.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

class IDownloadProxy;

class LiveUpdateDataStatisticsManager : public QObject
{
    Q_OBJECT

public:
    // The process-wide manager, created on the first call and never destroyed.
    static LiveUpdateDataStatisticsManager *Instance();

    void SetEndpoint(const QString &endpoint);
    void SetRecordType(const QString &recordType);

    // Ends a running queue thread, then starts a new one.
    void StartQueue();
    // Ends the queue thread; records still queued stay queued.
    void StopQueue();

    // Where unsent records are kept between runs; empty (the default) keeps none.
    void SetStoreFolder(const QString &folder);
    // Queues the records an earlier run stored and removes their files; the number queued.
    int LoadStored();
    // At exit: uploads the queue without pauses and waits for a running immediate upload, for at
    // most `limit`; then ends the queue thread and stores what is left. True when every thread
    // has ended; false when an upload was still running at the limit and its thread was left
    // behind (the caller must then end the process without running static destructors).
    bool Shutdown(std::chrono::milliseconds limit);

    // Queues the record's text for upload.
    void Enqueue(QVariantMap record);
    // Uploads the record with the attached file on a thread of its own, once. A running upload
    // is waited for first.
    void SendNow(QVariantMap record, const QString &filePath);
    // Waits for the upload thread started by SendNow.
    void WaitForUpload();

    // Adds the download report of `engine` (a DownloadProxyMulti) to the record.
    static void AddDownloadFields(IDownloadProxy *engine, QVariantMap &record);

    // The upload text of a record, with "record_time" added; empty without the utility library.
    static QByteArray BuildRecordText(QVariantMap record);

    // Number of records waiting in the queue.
    int QueuedCount();

private:
    // A queued record: its upload text and, for a failure record whose immediate upload failed,
    // the copy of its attached file in the store folder (empty: none).
    struct Entry
    {
        quint64 id;
        QByteArray text;
        QString file;
    };

    LiveUpdateDataStatisticsManager() = default;
    void QueueLoop();
    void UploadPending();
    void Append(const QByteArray &text, const QString &file);
    // Joins the upload thread; the caller holds sendMutex.
    void JoinUpload();
    // Writes the entries into a new store file; false when that failed.
    bool Store(const std::list<Entry> &entries);
    QString StoreFolder();
    static void RemoveAttachment(const QString &file, const QString &storeFolder);

    QString endpoint;
    QString recordType;
    QString storeFolder; // under queueMutex
    std::atomic<bool> stopQueue{false};
    std::atomic<bool> draining{false}; // Shutdown runs: no pause after a successful upload
    std::mutex queueMutex;
    std::list<Entry> queue; // under queueMutex
    quint64 nextId = 1; // under queueMutex
    // The workers of two products may send at once: sendMutex lets one sender at a time wait
    // for the previous upload and start the next. Shutdown takes only uploadMutex.
    std::mutex sendMutex;
    std::mutex uploadMutex;
    QByteArray pendingRecord; // written under both while no upload thread runs
    QString pendingFile;      // the same
    std::thread queueThread;
    std::thread uploadThread; // under uploadMutex
    std::atomic<bool> queueThreadRunning{false};
    std::atomic<bool> uploadRunning{false};
    std::mutex sleepMutex;
    std::condition_variable sleepWake; // ends the queue thread's pause early on StopQueue
};
