/*
 * Parses the text as a URL and checks its validity, lower-cased scheme and non-empty host.
 */
#include "liveUpdate/web_link.h"

#include <QUrl>

bool IsWebLink(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        !url.host().isEmpty();
}
