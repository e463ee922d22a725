#pragma once
// Usage statistics: records become upload texts through the utility library and leave only
// through its Upload. Ordinary records wait in a queue whose first entry is retried every
// second until it is accepted; failure records, with an attached file, are sent at once.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

class IDownloadProxy;

class LiveUpdateDataStatisticsManager : public QObject {
  Q_OBJECT

 public:
  // The process-wide manager, created on the first call and never destroyed.
  static LiveUpdateDataStatisticsManager* Instance();

  void SetEndpoint(const QString& endpoint);
  void SetRecordType(const QString& recordType);

  // Ends a running queue thread, then starts a new one.
  void StartQueue();
  // Ends the queue thread; records still queued stay queued.
  void StopQueue();

  // Queues the record's text for upload.
  void Enqueue(QVariantMap record);
  // Uploads the record with the attached file on a thread of its own, once. A running upload
  // is waited for first.
  void SendNow(QVariantMap record, const QString& filePath);
  // Waits for the upload thread started by SendNow.
  void WaitForUpload();

  // Adds the download report of `engine` (a DownloadProxyMulti) to the record.
  static void AddDownloadFields(IDownloadProxy* engine, QVariantMap& record);

  // The upload text of a record, with "record_time" added; empty without the utility library.
  static QByteArray BuildRecordText(QVariantMap record);

  // Number of records waiting in the queue.
  int QueuedCount();

 private:
  LiveUpdateDataStatisticsManager() = default;
  void QueueLoop();
  void UploadPending();

  QString endpoint;
  QString recordType;
  std::atomic<bool> stopQueue{false};
  std::mutex queueMutex;
  std::list<QByteArray> queue;  // under queueMutex
  QByteArray pendingRecord;
  QString pendingFile;
  std::thread queueThread;
  std::thread uploadThread;
  std::mutex sleepMutex;
  std::condition_variable sleepWake;  // ends the queue thread's pause early on StopQueue
};
