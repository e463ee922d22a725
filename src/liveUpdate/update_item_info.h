#pragma once
// The per-product record of the dialog and the ordered collection that holds the records.

#include <QString>
#include <QStringList>

#include <atomic>
#include <list>
#include <utility>

// One product: what the version check found out about it, and how far its update has come.
// The update workers write nState, nMode and bSucceeded while the GUI thread polls them, so those
// three are atomics.
struct UpdateItemInfo {
    QString strCID;
    QString strName;
    QString strInstallPath;
    QString strCurVersion;
    QString strCurVersionNum;
    QString strNewVersionNum;
    QString strNewVersion;
    QString strSpare;
    QString strDownloadUrl;
    QString strCfgDownloadUrl;
    QString strBaseUrl;
    QString strPageLink;
    QString strDescription;
    QString strWhatsNew;
    QString strCopyAppName;
    std::atomic<int> nState{0};  // 0 idle, 1 running, 2 finished
    std::atomic<int> nMode{0};   // 0 none, 1/2 downloading installer/package, 3/4 installing them
    bool bRecommend = false;
    std::atomic<bool> bSucceeded{false};
    bool bHasNewVersion = false;

    UpdateItemInfo() = default;
    UpdateItemInfo(const UpdateItemInfo &other) { *this = other; }
    UpdateItemInfo &operator=(const UpdateItemInfo &other);
};

// (client id, record) pairs in insertion order. Inserting a present id replaces its record in
// place. Records never move while they are in the collection, so a worker may keep a reference to
// one while the dialog appends others.
class UpdateItemMap
{
public:
    using Entry = std::pair<QString, UpdateItemInfo>;
    using iterator = std::list<Entry>::iterator;
    using const_iterator = std::list<Entry>::const_iterator;

    // The stored record (a replaced one keeps its place).
    UpdateItemInfo &insert(const QString &id, const UpdateItemInfo &info);
    UpdateItemInfo *find(const QString &id);
    const UpdateItemInfo *find(const QString &id) const;
    bool contains(const QString &id) const { return find(id) != nullptr; }
    void clear() { m_entries.clear(); }
    bool isEmpty() const { return m_entries.empty(); }
    int size() const { return static_cast<int>(m_entries.size()); }
    QStringList keys() const;

    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

private:
    std::list<Entry> m_entries;
};
