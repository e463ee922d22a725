/*
 * Finds installed products in the registry and asks the servers which of them have something
 * newer. Discovery fills the item map and gives each listed product its own run configuration and
 * update manager. One request then fetches the latest version numbers for all listed ids, and a
 * further request per outdated product fetches its download addresses and change notes. The steps
 * must run in this order, as each works on the items left by the one before. Answers have to pass
 * CheckDocument before they are parsed.
 */
#include "liveUpdate/version_check.h"

#include "liveUpdate/local8.h"
#include "tavcommon/document_limits.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/http_request.h"
#include "tavcommon/log.h"
#include "tavcommon/platform/registry.h"
#include "tavcommon/run_config.h"
#include "tavcommon/settings.h"
#include "tavcommon/update_manager.h"
#include "tavmfc/dpiscale.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariant>

#include <tinyxml.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kLatestVersionTimeout = 60;
constexpr int kUpdateInfoTimeout = 30;
constexpr int kUpdateInfoAttempts = 3;

// Appends "/" unless the folder already ends in a separator.
std::string withTrailingSeparator(std::string folder)
{
    // An empty folder becomes "/", which is why CreateProductContext does not pass the missing
    // path of a product that is not installed.
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        folder += '/';
    return folder;
}

// A whole decimal number, or 0 for any other text.
qlonglong versionNumber(const QString &digits)
{
    // Overflow and empty text also clear the flag, so such a version counts as 0.
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// The value of a child element's "value" attribute; empty when either is missing.
QString childValue(const TiXmlElement *root, const char *child)
{
    const TiXmlElement *element = root->FirstChildElement(child);
    const char *value = element ? element->Attribute("value") : nullptr;
    return QString::fromUtf8(value ? value : "");
}

// A number multiplied by the scale, printed as a default output stream prints a double.
std::string scaledNumber(int n, double scale)
{
    std::ostringstream out;
    // Whole results carry no decimal point: 920 at 1.25 prints "1150", while 15 at 1.5 prints
    // "22.5".
    out << n * scale;
    return out.str();
}

} // namespace

VersionCheck::VersionCheck(RunConfig *pRunConfig) : m_pRunConfig(pRunConfig)
{
}

// Defined here because destroying the owned run configurations and update managers needs their
// complete types.
VersionCheck::~VersionCheck() = default;

void VersionCheck::DiscoverInstalledProducts()
{
    // Normally only the product named in the start-up configuration is listed. An existing test
    // switch file empties the filter, and an empty filter lets all products through.
    QStringList filter{fromLocal8(m_pRunConfig->client_type)};
    if (FileExists(settings::Get(settings::kTestSwitchPath)))
        filter.clear();

    std::vector<std::pair<RegistryView, std::string>> keys;
    for (RegistryView view : {RegistryView::Wow32, RegistryView::Native}) {
        for (const std::string &name : RegistrySubKeys(view))
            keys.emplace_back(view, name);
    }

    for (const auto &[view, name] : keys) {
        const std::string cid = RegistryReadString(view, name, "CID");
        const std::string installPath = RegistryReadString(view, name, "InstallPath");
        const std::string version = RegistryReadString(view, name, "Version");
        const std::string copyAppName = RegistryReadString(view, name, "CopyAppName");
        // CopyAppName may be missing; without one of the other values the entry is skipped
        // altogether.
        if (name.empty() || cid.empty() || installPath.empty() || version.empty())
            continue;

        const QString id = fromLocal8(cid);
        // Recorded before the filter is applied, so the set also knows installed products that are
        // not listed.
        m_setInstalledCIDs.insert(id);
        if (!filter.isEmpty() && !filter.contains(id))
            continue;

        UpdateItemInfo item;
        item.strCID = id;
        item.strCopyAppName = fromLocal8(copyAppName);
        item.strName = fromLocal8(name);
        item.strCurVersion = fromLocal8(version);
        item.strCurVersionNum = item.strCurVersion;
        item.strCurVersionNum.remove(QLatin1Char('.'));
        item.strInstallPath = fromLocal8(installPath);
        item.strNewVersion = QStringLiteral("----");
        item.strSpare = QStringLiteral("----");
        m_mapUpdateItems.insert(id, item);
        LogPrintf("Current software: %s %s %s\n", cid.c_str(), name.c_str(), version.c_str());

        // An id can turn up in both registry views or in a repeated discovery. Keeping the
        // existing context leaves pointers handed out by productRunConfig valid.
        if (m_mapRunConfigs.find(id) == m_mapRunConfigs.end())
            CreateProductContext(item);
    }
}

// Loads a fresh configuration from the start-up configuration's file and overrides what differs
// per product. All overrides come before the update manager is constructed from it.
void VersionCheck::CreateProductContext(const UpdateItemInfo &item)
{
    auto runConfig = std::make_unique<RunConfig>(m_pRunConfig->configPath);
    runConfig->Load();
    // The update manager joins the application folder and the manifest's names directly. A
    // recommended product is not installed yet: it has no folder, and so no filter file.
    const bool installed = !item.strInstallPath.isEmpty();
    runConfig->app_path = installed ? withTrailingSeparator(local8(item.strInstallPath)) : std::string();
    runConfig->update_temp_path = withTrailingSeparator(runConfig->update_temp_path);
    CreateFolder(runConfig->update_temp_path);
    runConfig->client_type = local8(item.strCID);
    runConfig->current_version = local8(item.strCurVersionNum);

    auto updater = std::make_unique<CUpdateManager>(*runConfig);
    updater->PrepareUpgrade();

    if (installed) {
        for (const std::string &name : ReadSkipFileList(runConfig->app_path + "file_filter.txt"))
            updater->AddSkipFile(name);
    }

    // Moving the owner does not move the configuration itself, so the reference given to the
    // update manager above still points to the same object.
    m_mapRunConfigs[item.strCID] = std::move(runConfig);
    m_mapUpdaters[item.strCID] = std::move(updater);
}

// The map keeps ownership. The result is null for an id without a context, and callers test for
// that.
RunConfig *VersionCheck::productRunConfig(const QString &id) const
{
    auto it = m_mapRunConfigs.find(id);
    return it == m_mapRunConfigs.end() ? nullptr : it->second.get();
}

bool VersionCheck::QueryLatestVersions()
{
    std::string url = m_pRunConfig->software_last_version_url;
    if (url.empty())
        url = settings::Get(settings::kLatestVersionUrl);
    const QStringList ids = m_mapUpdateItems.keys();
    // All ids travel in one field, such as "57,58".
    const std::string productList = local8(ids.join(QLatin1Char(',')));

    HttpRequest request;
    request.SetUrl(url);
    request.AddFormField("CID", productList, false);
    if (m_pRunConfig->allow_test)
        request.AddFormField("TEST", "1", false);
    request.SetTimeout(kLatestVersionTimeout);
    if (!request.PostForm()) {
        LogPrintf("get lastest version for %s net fail\n", productList.c_str());
        return false;
    }
    return ReadLatestVersions(ids, request.ResponseText());
}

// Returns false if the answer as a whole is unusable. A product missing from a good answer is
// skipped, keeps its placeholder version and does not make the result false.
bool VersionCheck::ReadLatestVersions(const QStringList &ids, std::string body)
{
    const std::string productList = local8(ids.join(QLatin1Char(',')));
    // One terminating zero byte at the end is removed so that it does not reach the document check
    // or the JSON parser.
    if (!body.empty() && body.back() == '\0')
        body.pop_back();
    std::string refused;
    if (!CheckDocument(DocumentKind::kLatestVersion, body, &refused)) {
        LogPrintf("error: get lastest version for %s refused: %s\n", productList.c_str(), refused.c_str());
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    const QJsonObject answer = document.object();
    if (!document.isObject() || !answer.contains(QLatin1String("status"))) {
        LogPrintf("error: get lastest version for %s, return %s \n", productList.c_str(),
                  body.c_str());
        return false;
    }
    // Going through a variant accepts the status as a JSON number or as text.
    if (answer.value(QLatin1String("status")).toVariant().toInt() != 0)
        return false;

    for (const QString &id : ids) {
        const QJsonValue product = answer.value(id);
        if (!product.isObject() || !product.toObject().contains(QLatin1String("version")))
            continue;
        const QString version = product.toObject().value(QLatin1String("version")).toVariant().toString();
        if (RunConfig *runConfig = productRunConfig(id))
            runConfig->last_current_version = local8(version);
        // The ids must be keys of the item map, as QueryLatestVersions takes them from there: the
        // item is used without a null test.
        UpdateItemInfo *item = m_mapUpdateItems.find(id);
        item->strNewVersionNum = version;
        item->strNewVersion = VersionDisplayForm(version);
    }
    return true;
}

bool VersionCheck::QueryUpdateInformation()
{
    std::string url = m_pRunConfig->software_update_url;
    if (url.empty())
        url = settings::Get(settings::kUpdateInfoUrl);

    for (auto &[id, item] : m_mapUpdateItems) {
        // Versions compare as whole numbers, so 1234 is older than 1240. A product for which no
        // new version was reported counts as 0 on the right and is skipped.
        if (versionNumber(item.strCurVersionNum) >= versionNumber(item.strNewVersionNum))
            continue;

        HttpRequest request;
        request.SetUrl(url);
        request.AddFormField("C", local8(id), false);
        request.AddFormField("V", local8(item.strNewVersionNum), false);
        request.AddFormField("L", m_pRunConfig->language_name, false);
        request.AddFormField("S", "", false);
        request.AddFormField("F", local8(item.strCurVersionNum), false);
        request.SetTimeout(kUpdateInfoTimeout);
        bool answered = false;
        // Stops at the first success and gives up after three tries. A product that stays
        // unanswered ends the whole query; those handled before it keep their results.
        for (int attempt = 0; attempt < kUpdateInfoAttempts && !answered; ++attempt)
            answered = request.PostForm();
        if (!answered)
            return false;

        ReadUpdateInformation(item, request.ResponseText());
    }
    return true;
}

// A refused or unsuitable document leaves the item unchanged. The child elements are optional, and
// an absent one leaves its field as it was.
void VersionCheck::ReadUpdateInformation(UpdateItemInfo &item, const std::string &body)
{
    if (body.empty())
        return;
    std::string refused;
    if (!CheckDocument(DocumentKind::kUpdateInformation, body, &refused)) {
        LogPrintf("Update information for %s refused: %s\n", local8(item.strCID).c_str(), refused.c_str());
        return;
    }
    TiXmlDocument document;
    document.Parse(body.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement *root = document.RootElement();
    const char *version = root ? root->Attribute("version") : nullptr;
    // This also covers a document without a root element, so the root can be used freely below.
    if (!version || std::string(version) != "1.0")
        return;
    LogPrintf("Update version: %s\n", version);

    RunConfig *runConfig = productRunConfig(item.strCID);
    if (root->FirstChildElement("status"))
        LogPrintf("Status is: %s\n", local8(childValue(root, "status")).c_str());
    if (root->FirstChildElement("download")) {
        item.strDownloadUrl = childValue(root, "download");
        LogPrintf("Download url: %s\n", local8(item.strDownloadUrl).c_str());
    }
    if (root->FirstChildElement("cfg_download")) {
        item.strCfgDownloadUrl = childValue(root, "cfg_download");
        // The address goes into the product's own configuration as well as into the item, if a
        // context exists.
        if (runConfig)
            runConfig->cfgDownloadUrl = local8(item.strCfgDownloadUrl);
        LogPrintf("Cfg Download url: %s\n", local8(item.strCfgDownloadUrl).c_str());
    }
    if (root->FirstChildElement("baseurl")) {
        item.strBaseUrl = childValue(root, "baseurl");
        if (runConfig)
            runConfig->incrementalBaseUrl = local8(item.strBaseUrl);
        LogPrintf("Increment cfg url: %s\n", local8(item.strBaseUrl).c_str());
    }
    if (const TiXmlElement *changes = root->FirstChildElement("changes")) {
        const char *text = changes->GetText();
        item.strWhatsNew = WhatsNewHtml(QString::fromUtf8(text ? text : ""), DpiScale::scaleFactor());
    }
    // Set only after the document was accepted. The table lists a product only if this flag is
    // set.
    item.bHasNewVersion = true;
}

std::vector<std::string> ReadSkipFileList(const std::string &path)
{
    std::vector<std::string> names;
    // If the file cannot be opened, the first read fails and the list comes back empty.
    std::ifstream file(NativePath(path));
    std::string line;
    while (std::getline(file, line)) {
        // Reading by line removes only the line feed; files with Windows line ends still have a
        // carriage return that would spoil the name.
        line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }),
                   line.end());
        // The first empty line ends the list; names after it are not read.
        if (line.empty())
            break;
        names.push_back(line);
    }
    return names;
}

QString VersionDisplayForm(const QString &digits)
{
    QString display = digits;
    for (int i = 1; i <= 3 && i <= digits.size(); ++i)
        display.insert(digits.size() - i, QLatin1Char('.'));
    return display;
}

// The first entry becomes the bold heading and the others become bullets: entries A, B and C give
// heading A with B and C below it. Pixel sizes are multiplied by the scale, so a padding of 30 is
// 45 at 1.5.
QString WhatsNewHtml(const QString &changes, double scale)
{
    const std::string text = changes.toStdString();
    const std::string open = "<line>";
    const std::string close = "</line>";
    auto n = [scale](int value) { return scaledNumber(value, scale); };

    std::string html;
    bool first = true;
    std::size_t start = text.find(open);
    std::size_t end = text.find(close);
    while (start != std::string::npos && end != std::string::npos) {
        const std::size_t from = start + open.size();
        const std::string entry = end > from ? text.substr(from, end - from) : std::string();
        // The box is opened only when a complete entry has been found, so the flag also tells at
        // the end whether there is anything to close.
        if (first) {
            html += "<div style=\"border:#aaa solid " + n(1) + "px;  padding:" + n(30) + "px " +
                    n(40) + "px; width:" + n(920) + "px;\">";
            html += "<p style=\"font-size:" + n(14) + "px; font-size:" + n(16) +
                    "px;font-weight:bold;font-family:'Arial';\">" + entry + "</p>";
            html += "<ul style=\"list-style-type:square;padding-left:" + n(-20) +
                    "px; margin-left:" + n(-10) + "px\">";
            first = false;
        } else {
            html += "<li style=\"line-height:" + n(16) + "px; font-size:" + n(15) +
                    "px; font-family:'Arial';\">" + entry + "</li>";
        }
        // The search resumes at the closing mark just used, so each entry is taken once. An entry
        // without a closing mark ends the loop and is left out.
        start = text.find(open, end);
        if (start == std::string::npos)
            break;
        end = text.find(close, start + 1);
    }
    // Text without a complete entry is returned unchanged.
    if (first)
        return changes;
    html += "</ul></div>";
    return QString::fromStdString(html);
}
