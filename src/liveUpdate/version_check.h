#pragma once
// The version check: which of the vendor's products are installed, which versions are the
// newest, and where the newer versions and their change lists are. The dialog runs the three
// steps on its check thread and owns everything they collect.

#include "liveUpdate/update_item_info.h"

#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CUpdateManager;
class RunConfig;

class VersionCheck
{
public:
    // `pRunConfig` is the record loaded at start-up; it outlives the check.
    explicit VersionCheck(RunConfig *pRunConfig);
    ~VersionCheck();
    VersionCheck(const VersionCheck &) = delete;
    VersionCheck &operator=(const VersionCheck &) = delete;

    // Reads the product keys of both registry views into m_mapUpdateItems (only the product that
    // started the updater, unless the test switch path exists) and m_setInstalledCIDs (all of
    // them), and gives every listed product its run configuration copy and update manager.
    void DiscoverInstalledProducts();

    // Asks the latest-version endpoint for the newest version of every listed product; true when
    // the server answered with status 0.
    bool QueryLatestVersions();

    // Asks the update-information endpoint about every listed product whose newest version is
    // higher than the installed one; false only when a product's request failed three times.
    bool QueryUpdateInformation();

    RunConfig *m_pRunConfig;
    QSet<QString> m_setInstalledCIDs;
    UpdateItemMap m_mapUpdateItems;
    UpdateItemMap m_mapRecommendItems;
    std::map<QString, std::unique_ptr<RunConfig>> m_mapRunConfigs;
    std::map<QString, std::unique_ptr<CUpdateManager>> m_mapUpdaters;

protected:
    // The run configuration copy and update manager of a newly found product, made once per id.
    void CreateProductContext(const UpdateItemInfo &item);
    // The latest-version answer for the products `ids`: their newest versions go into their
    // records and run configuration copies. True when the answer is an object with status 0.
    bool ReadLatestVersions(const QStringList &ids, std::string body);
    // One product's update-information answer: its download addresses and change list.
    void ReadUpdateInformation(UpdateItemInfo &item, const std::string &body);

private:
    // The product's run configuration copy, or null.
    RunConfig *productRunConfig(const QString &id) const;
};

// The names a product's filter file ("file_filter.txt") asks its update to leave alone: one a
// line, up to the first empty line. A missing file names none.
std::vector<std::string> ReadSkipFileList(const std::string &path);

// A digits-only version for display: a "." before each of the last three characters
// (12034 -> 12.0.3.4).
QString VersionDisplayForm(const QString &digits);

// The "What's New" HTML of a change list whose entries are enclosed in <line> and </line>: the
// first entry as a bold heading, the others as a square-bulleted list, every length multiplied
// by `scale`. A text without entries is returned as it is.
QString WhatsNewHtml(const QString &changes, double scale);
