#pragma once
// The version check as the fuzz targets drive it: two listed products, one with its run
// configuration copy and update manager (made once, as discovery makes them), the other
// without, so that the answers are read into both kinds of record.
#include <string>

#include "fuzz_support.h"
#include "liveUpdate/version_check.h"
#include "support/temp_dir.h"
#include "tavcommon/run_config.h"

class FuzzVersionCheck : public VersionCheck
{
public:
    using VersionCheck::ReadLatestVersions;
    using VersionCheck::ReadUpdateInformation;

    static FuzzVersionCheck &Instance()
    {
        static FuzzVersionCheck check(MainConfig());
        return check;
    }

    // The listed products in the state discovery leaves them.
    void ResetItems()
    {
        m_mapUpdateItems = UpdateItemMap();
        m_mapUpdateItems.insert(QStringLiteral("50"), item("50", "10000"));
        m_mapUpdateItems.insert(QStringLiteral("67"), item("67", "2100"));
    }

private:
    explicit FuzzVersionCheck(RunConfig *mainConfig) : VersionCheck(mainConfig)
    {
        ResetItems();
        CreateProductContext(*m_mapUpdateItems.find(QStringLiteral("50")));
    }

    static RunConfig *MainConfig()
    {
        const std::string folder = FreshFolder("product");
        WriteFile(folder + "run_config.xml",
                  "<run_config><current_run_config client_type=\"50\" current_version=\"10000\" "
                  "update_temp_path=\"" + folder + "temp/\"/></run_config>");
        static RunConfig config(folder + "run_config.xml");
        config.Load();
        return &config;
    }

    static UpdateItemInfo item(const char *id, const char *version)
    {
        UpdateItemInfo info;
        info.strCID = QString::fromLatin1(id);
        info.strCurVersionNum = QString::fromLatin1(version);
        info.strInstallPath = QString::fromStdString(FuzzFolder() + "product/");
        return info;
    }
};
