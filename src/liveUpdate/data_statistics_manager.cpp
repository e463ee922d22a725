#include "liveUpdate/data_statistics_manager.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>
#include <QtGlobal>
#include <chrono>

#include "tavcommon/download_proxy.h"
#include "tavcommon/log.h"
#include "tavcommon/utility_service_adapter.h"

namespace {

constexpr auto kQueuePause = std::chrono::milliseconds(1000);
constexpr char kNoDataStats[] = "Error: utitlity service data stats instance is null\n";

// One record value as JSON; false for a kind records do not carry.
bool ToJson(const QVariant& value, QJsonValue& json);

QJsonObject MapToJson(const QVariantMap& map) {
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

bool ToJson(const QVariant& value, QJsonValue& json) {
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
      for (const QVariant& item : value.toList()) {
        QJsonValue element;
        if (ToJson(item, element)) {
          array.append(element);
        } else {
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

QVariantList ParseUrlArray(const char* text) {
  return QJsonDocument::fromJson(QByteArray(text)).array().toVariantList();
}

}  // namespace

LiveUpdateDataStatisticsManager* LiveUpdateDataStatisticsManager::Instance() {
  static std::mutex creationLock;
  static LiveUpdateDataStatisticsManager* instance = nullptr;
  std::lock_guard<std::mutex> lock(creationLock);
  if (!instance) instance = new LiveUpdateDataStatisticsManager();
  return instance;
}

void LiveUpdateDataStatisticsManager::SetEndpoint(const QString& value) { endpoint = value; }

void LiveUpdateDataStatisticsManager::SetRecordType(const QString& value) { recordType = value; }

void LiveUpdateDataStatisticsManager::StartQueue() {
  StopQueue();
  stopQueue = false;
  queueThread = std::thread(&LiveUpdateDataStatisticsManager::QueueLoop, this);
}

void LiveUpdateDataStatisticsManager::StopQueue() {
  {
    std::lock_guard<std::mutex> lock(sleepMutex);
    stopQueue = true;
  }
  sleepWake.notify_all();
  if (queueThread.joinable()) queueThread.join();
}

void LiveUpdateDataStatisticsManager::Enqueue(QVariantMap record) {
  const QByteArray text = BuildRecordText(std::move(record));
  std::lock_guard<std::mutex> lock(queueMutex);
  queue.push_back(text);
}

int LiveUpdateDataStatisticsManager::QueuedCount() {
  std::lock_guard<std::mutex> lock(queueMutex);
  return static_cast<int>(queue.size());
}

void LiveUpdateDataStatisticsManager::SendNow(QVariantMap record, const QString& filePath) {
  const QByteArray text = BuildRecordText(std::move(record));
  WaitForUpload();
  pendingRecord = text;
  pendingFile = filePath;
  uploadThread = std::thread(&LiveUpdateDataStatisticsManager::UploadPending, this);
}

void LiveUpdateDataStatisticsManager::WaitForUpload() {
  if (uploadThread.joinable()) uploadThread.join();
}

void LiveUpdateDataStatisticsManager::QueueLoop() {
  while (!stopQueue) {
    QByteArray first;
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      if (!queue.empty()) first = queue.front();
    }
    if (!first.isEmpty()) {
      ITavDataStats* stats = IUtilityServiceAdatper::Instance().DataStats();
      if (!stats) return;
      const int result = stats->Upload(endpoint.toUtf8().constData(),
                                       recordType.toUtf8().constData(), first.constData(),
                                       nullptr, nullptr);
      if (result == 0) {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.pop_front();
      }
    }
    std::unique_lock<std::mutex> lock(sleepMutex);
    sleepWake.wait_for(lock, kQueuePause, [this] { return stopQueue.load(); });
  }
}

void LiveUpdateDataStatisticsManager::UploadPending() {
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  ITavDataStats* stats = IUtilityServiceAdatper::Instance().DataStats();
  if (!stats) {
    LogPrintf("%s", kNoDataStats);
    return;
  }
  const QByteArray file = pendingFile.toLocal8Bit();
  const int result = stats->Upload(endpoint.toUtf8().constData(),
                                   recordType.toUtf8().constData(), pendingRecord.constData(),
                                   file.isEmpty() ? nullptr : file.constData(),
                                   id.toUtf8().constData());
  if (result != 0) LogPrintf("Error: upload data stats failed\n");
}

void LiveUpdateDataStatisticsManager::AddDownloadFields(IDownloadProxy* engine,
                                                        QVariantMap& record) {
  auto* multi = dynamic_cast<DownloadProxyMulti*>(engine);
  if (!multi) return;
  const DownloadReport report = multi->GetReport();
  if (report.allUrls[0] == '\0') return;
  record["all_url_info"] = ParseUrlArray(report.allUrls);
  record["used_url_info"] = ParseUrlArray(report.usedUrls);
  record["amazon_download"] = report.amazonUsed;
  record["download_amazom_size_kb"] = static_cast<qlonglong>(report.amazonKb);
  if (report.hideErrors) return;
  record["curl_error"] = report.curlError;
  record["last_fail_link"] = QString::fromUtf8(report.lastFailLink);
  record["repair_link"] = QString::fromUtf8(report.repairLink);
}

QByteArray LiveUpdateDataStatisticsManager::BuildRecordText(QVariantMap record) {
  record["record_time"] = QDateTime::currentDateTime().toString("yyyy-MM-dd-hh-mm-ss");
  const QByteArray json = QJsonDocument(MapToJson(record)).toJson(QJsonDocument::Indented);

  ITavDataStats* stats = IUtilityServiceAdatper::Instance().DataStats();
  if (!stats) {
    LogPrintf("%s", kNoDataStats);
    return QByteArray();
  }
  ITavRecord* first = stats->CreateProductRecord();
  ITavRecord* second = stats->CreateSystemRecord();
  ITavRecord* third = stats->CreateSessionRecord();
  QByteArray text;
  if (first && second && third) {
    first->Merge(third);
    first->Merge(second);
    first->AddText("update", json.constData());
    text = QByteArray(first->Text());
  }
  for (ITavRecord* record : {first, second, third}) {
    if (record) record->Release();
  }
  return text;
}
