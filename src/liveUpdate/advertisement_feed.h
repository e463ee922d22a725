#pragma once
// The dialog's side of the advertisement feed: which slot it asks for, where the pictures are
// cached, and how the answer reaches the advertising view.

#include <QString>

class AdvertisingView;
class RunConfig;

// The advertisement's link as the dialog opens it: a link containing ".htm" is cut one
// character after its first ".htm" and gets `productQuery` appended directly; any other link
// stays as it is.
QString AdvertisementLink(const QString &linkUrl, const QString &productQuery);

// Asks for the advertisement of slot 2 on behalf of the product of `mainConfig` (endpoint
// advertisement_recommend_url, else the setting advertisement_url), caching its picture in
// "adPixtureTemp/" of the update_temp_path. On success hands the link (with `productQuery`, see
// AdvertisementLink) and then the picture path to `view` through its event loop, so that this
// may run on any thread; on failure the view is left alone. Returns whether the fetch succeeded.
bool FetchAdvertisement(const RunConfig &mainConfig, const QString &productQuery, AdvertisingView *view);
