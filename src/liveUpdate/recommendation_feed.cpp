/*
 * Asks an online endpoint which other products to offer and turns its JSON answer into at most two
 * records for the dialog. QueryRecommendations posts the request and hands the reply text to
 * ReadRecommendations, which checks it, parses it, drops excluded products and samples the rest.
 * No state is kept between calls, and the offers leave only through the recommends argument.
 */
#include "liveUpdate/recommendation_feed.h"

#include "liveUpdate/brand_rules.h"
#include "liveUpdate/local8.h"
#include "liveUpdate/version_check.h"
#include "tavcommon/document_limits.h"
#include "tavcommon/http_request.h"
#include "tavcommon/log.h"
#include "tavcommon/run_config.h"
#include "tavcommon/settings.h"
#include "tavmfc/widgetutils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <string>
#include <vector>

namespace {

constexpr int kTimeoutSeconds = 60;
constexpr int kAttempts = 3;
constexpr int kShownAtMost = 2;

// Brand "X" and language "en" give
// {"api_version":"1","brand":"X","language":"en","platform":"winx64"}.
std::string requestBody(const RunConfig &mainConfig)
{
    // QJsonObject writes its members sorted by name, which is the order the server expects.
    const QJsonObject request{
        {QStringLiteral("api_version"), QStringLiteral("1")},
        {QStringLiteral("brand"), fromLocal8(mainConfig.brand_name)},
        {QStringLiteral("language"), fromLocal8(mainConfig.language_name)},
        {QStringLiteral("platform"), QStringLiteral("winx64")},
    };
    return QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString();
}

UpdateItemInfo recommendedProduct(const QString &id, const QJsonObject &product,
                                  const QString &productQuery)
{
    // A member that is absent or not a JSON string reads as an empty text, so a partial entry
    // still yields a record.
    const auto text = [&product](const char *member) {
        return product.value(QLatin1String(member)).toString();
    };
    UpdateItemInfo item;
    item.strCID = id;
    item.bRecommend = true;
    item.strName = text("name");
    item.strNewVersionNum = text("version");
    // Derived from the number stored one line earlier, so that assignment has to stay first.
    item.strNewVersion = VersionDisplayForm(item.strNewVersionNum);
    // The product is not installed, so the fields about a present version hold dashes.
    item.strSpare = QStringLiteral("----");
    item.strCurVersion = QStringLiteral("----");
    item.strCurVersionNum = QStringLiteral("----");
    // Becomes the product's full installer address if the user ticks the offer.
    item.strCfgDownloadUrl = text("download_cfg_link");
    item.strPageLink = MergeQuery(text("page_link"), productQuery);
    item.strDescription = text("description");
    item.bHasNewVersion = true;
    return item;
}

} // namespace

bool QueryRecommendations(const RunConfig &mainConfig, const QSet<QString> &installedCIDs,
                          const UpdateItemMap &updates, UpdateItemMap &recommends,
                          const QString &urlSuffix)
{
    HttpRequest request;
    request.SetUrl(settings::Get(settings::kRecommendUrl));
    request.SetTimeout(kTimeoutSeconds);
    const std::string body = requestBody(mainConfig);
    bool answered = false;
    // The loop ends at the first successful post, and a retry follows a failure without any pause.
    for (int attempt = 0; attempt < kAttempts && !answered; ++attempt)
        answered = request.PostJson(body);
    if (!answered) {
        LogPrintf("error: get recommend software fail(net error)\n");
        return false;
    }

    // ReadRecommendations adds to the map when it samples, so offers of an earlier query must be
    // gone first.
    recommends.clear();
    return ReadRecommendations(request.ResponseText(), installedCIDs, updates, recommends, urlSuffix);
}

bool ReadRecommendations(std::string answer, const QSet<QString> &installedCIDs,
                         const UpdateItemMap &updates, UpdateItemMap &recommends,
                         const QString &urlSuffix)
{
    // A terminating zero counted into the text is not valid JSON and would spoil the parse; one
    // such byte is removed.
    if (!answer.empty() && answer.back() == '\0')
        answer.pop_back();
    std::string refused;
    // The raw text is checked before Qt parses it, and the reason for a refusal goes into the log.
    if (!CheckDocument(DocumentKind::kRecommendations, answer, &refused)) {
        LogPrintf("error: get recommend software fail, refused: %s\n", refused.c_str());
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(answer));
    if (!document.isObject()) {
        LogPrintf("error: get recommend software fail, return: %s \n", answer.c_str());
        return false;
    }

    const QSet<QString> excluded = ExpandSiblings(installedCIDs);
    UpdateItemMap candidates;
    // A missing "data" member, or one that is not an array, reads as an empty array: nothing is
    // offered and the result is still true.
    for (const QJsonValue &element : document.object().value(QLatin1String("data")).toArray()) {
        // An element that names no product cannot be offered.
        const QJsonObject product = element.toObject();
        if (!product.contains(QLatin1String("client_id")))
            continue;
        // The id may come as a number or as numeric text: 57 and "57" both become "57", the form
        // compared with the excluded ids.
        const QString id = QString::number(product.value(QLatin1String("client_id")).toVariant().toLongLong());
        if (excluded.contains(id))
            continue;
        // A repeated id replaces the earlier record and so counts once towards the limit.
        candidates.insert(id, recommendedProduct(id, product, ProductQuery(id, QStringLiteral("_update"),
                                                                            updates, recommends, urlSuffix)));
    }

    if (candidates.size() <= kShownAtMost) {
        recommends = candidates;
        return true;
    }
    // The collection is a linked list without access by index, so its entries are copied into a
    // vector for the sampling.
    const auto entries = std::vector<UpdateItemMap::Entry>(candidates.begin(), candidates.end());
    // The bounds are indexes into entries: five candidates give 0 and 4.
    for (int index : randomSample(0, candidates.size() - 1, kShownAtMost, false))
        recommends.insert(entries[static_cast<std::size_t>(index)].first,
                          entries[static_cast<std::size_t>(index)].second);
    return true;
}
