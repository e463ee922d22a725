/*
 * Runs one advertisement request from start to end: it prepares the picture cache folder, asks for
 * the dialog's slot, fits the link to the product and posts link, title and picture to the view.
 * Everything up to the posts runs on the caller's thread; the view itself is touched only by
 * closures that its own event loop runs.
 */
#include "liveUpdate/advertisement_feed.h"

#include "liveUpdate/advertisement_client.h"
#include "liveUpdate/advertising_view.h"
#include "liveUpdate/local8.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/run_config.h"
#include "tavcommon/settings.h"

#include <QMetaObject>

#include <string>

namespace {

constexpr int kDialogSlot = 2;
const char kAdClientId[] = "22";
const char kPictureFolderName[] = "adPixtureTemp/";
const char kHtmMark[] = ".htm";

} // namespace

QString AdvertisementLink(const QString &linkUrl, const QString &productQuery)
{
    const int mark = linkUrl.indexOf(QLatin1String(kHtmMark));
    if (mark < 0)
        return linkUrl;
    // sizeof counts the closing null, hence the -1. In "a/page.html?x=1" the mark is at 6, so 6 +
    // 4 + 1 = 11 characters stay, "a/page.html", and the old query goes; "a/page.htm?x=1" keeps
    // its "?".
    return linkUrl.left(mark + static_cast<int>(sizeof(kHtmMark) - 1) + 1) + productQuery;
}

bool FetchAdvertisement(const RunConfig &mainConfig, const QString &productQuery, AdvertisingView *view)
{
    std::string folder = mainConfig.update_temp_path;
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        folder += '/';
    folder += kPictureFolderName;
    CreateFolder(folder);

    AdvertisementClient client(mainConfig.current_version);
    client.SetAdClientId(kAdClientId);
    // Must precede AddSlot, since the language reaches only slots added later.
    client.SetLanguageAndPictureFolder(fromLocal8(folder).toStdString(), mainConfig.language_name);
    client.SetPictureFolderLocal(folder);

    std::string endpoint = mainConfig.advertisement_recommend_url;
    if (endpoint.empty())
        endpoint = settings::Get(settings::kAdvertisementUrl);
    client.AddSlot(kDialogSlot, endpoint);

    AdSlot slot;
    slot.slotId = kDialogSlot;
    if (!client.FetchSlot(slot))
        return false;

    // The closures capture copies, because they run after this function and its slot are gone.
    const QString link = AdvertisementLink(QString::fromStdString(slot.linkUrl), productQuery);
    const QString picture = QString::fromStdString(slot.picturePath);
    const QString title = QString::fromStdString(slot.title);
    // Queued in this order, the link and its title reach the view before the picture.
    QMetaObject::invokeMethod(view, [view, link] { view->setAdLink(link); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        view, [view, title] { view->setAdTitle(title); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(view, [view, picture] { view->setAdImage(picture); }, Qt::QueuedConnection);
    return true;
}
