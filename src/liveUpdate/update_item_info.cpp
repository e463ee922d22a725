/*
 * Copies product records and looks them up by id in a list that keeps insertion order. Both insert
 * and the const find go through the one linear search, so an id occurs at most once.
 */
#include "liveUpdate/update_item_info.h"

// The copy constructor uses this too, so a new member has to be added here or copies lose it.
UpdateItemInfo &UpdateItemInfo::operator=(const UpdateItemInfo &other)
{
    if (this == &other)
        return *this;
    strCID = other.strCID;
    strName = other.strName;
    strInstallPath = other.strInstallPath;
    strCurVersion = other.strCurVersion;
    strCurVersionNum = other.strCurVersionNum;
    strNewVersionNum = other.strNewVersionNum;
    strNewVersion = other.strNewVersion;
    strSpare = other.strSpare;
    strDownloadUrl = other.strDownloadUrl;
    strCfgDownloadUrl = other.strCfgDownloadUrl;
    strBaseUrl = other.strBaseUrl;
    strPageLink = other.strPageLink;
    strDescription = other.strDescription;
    strWhatsNew = other.strWhatsNew;
    strCopyAppName = other.strCopyAppName;
    // Atomics cannot be copied, so each value is loaded and stored by itself; the three together
    // are no single snapshot.
    nState = other.nState.load();
    nMode = other.nMode.load();
    bRecommend = other.bRecommend;
    bSucceeded = other.bSucceeded.load();
    bHasNewVersion = other.bHasNewVersion;
    return *this;
}

UpdateItemInfo &UpdateItemMap::insert(const QString &id, const UpdateItemInfo &info)
{
    // Assigning into the present record keeps pointers to it valid.
    if (UpdateItemInfo *present = find(id)) {
        *present = info;
        return *present;
    }
    m_entries.emplace_back(id, info);
    return m_entries.back().second;
}

UpdateItemInfo *UpdateItemMap::find(const QString &id)
{
    for (Entry &entry : m_entries) {
        if (entry.first == id)
            return &entry.second;
    }
    return nullptr;
}

const UpdateItemInfo *UpdateItemMap::find(const QString &id) const
{
    // Dropping const is harmless here, as the other overload only searches.
    return const_cast<UpdateItemMap *>(this)->find(id);
}

QStringList UpdateItemMap::keys() const
{
    QStringList ids;
    for (const Entry &entry : m_entries)
        ids << entry.first;
    return ids;
}
