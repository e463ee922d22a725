/*
 * Turns product ids into brand names and query texts, and merges such a text into a web address.
 * The functions keep no changing state: the id tables are constants and each result depends on the
 * arguments alone. ProductQuery takes its key from ProductQueryKey, and its text can be passed to
 * MergeQuery, which splits both queries with splitQuery and joins the result again.
 */
#include "liveUpdate/brand_rules.h"

#include "liveUpdate/update_item_info.h"

#include <QRegExp>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <utility>

QString BrandKeyFor(const QString &id)
{
    return id == QLatin1String("1041") ? QStringLiteral("lumora") : QStringLiteral("quarlo");
}

QString BrandDisplayName(const QString &key)
{
    // Keys are compared case-sensitively, so "Lumora" is not recognised and comes back unchanged.
    if (key.isEmpty() || key == QLatin1String("quarlo"))
        return QStringLiteral("Quarlo");
    if (key == QLatin1String("lumora"))
        return QStringLiteral("Lumora Labs");
    if (key == QLatin1String("ketrix"))
        return QStringLiteral("KETRIX");
    return key;
}

QSet<QString> ExpandSiblings(const QSet<QString> &ids)
{
    static const std::pair<const char *, const char *> kSiblings[] = {{"48", "49"}, {"57", "58"}};
    QSet<QString> expanded = ids;
    // Membership is tested on ids, not on the growing copy, so the order of the pairs has no
    // effect. {"48", "7"} becomes {"48", "49", "7"}.
    for (const auto &pair : kSiblings) {
        const QString first = QLatin1String(pair.first);
        const QString second = QLatin1String(pair.second);
        if (ids.contains(first))
            expanded.insert(second);
        if (ids.contains(second))
            expanded.insert(first);
    }
    return expanded;
}

QString ProductQueryKey(const QString &id)
{
    static const std::pair<const char *, const char *> kKeys[] = {
        {"31", "alder_client"}, {"48", "birch_client"}, {"49", "birch_client"},
        {"90", "cedar_client"}, {"91", "elm_client"},   {"92", "fir_client"},
        {"203", "hazel_client"}, {"204", "hazel_client"},
    };
    for (const auto &entry : kKeys) {
        if (id == QLatin1String(entry.first))
            return QLatin1String(entry.second);
    }
    return QStringLiteral("oak_client");
}

QString ProductQuery(const QString &id, const QString &suffix, const UpdateItemMap &updates,
                     const UpdateItemMap &recommends, const QString &urlSuffix)
{
    const QString key = ProductQueryKey(id);
    // For id "31" and suffix "_update" this gives "soft=alder_client&ad=alder_client_update"; a
    // version 1.2 then adds "&ver=1.2".
    QString query = QStringLiteral("soft=%1&ad=%1%2").arg(key, suffix);
    // The first list that holds the id decides: an update item with an empty version leaves
    // "&ver=" out, even if the recommendations have a version.
    const UpdateItemInfo *item = updates.find(id);
    if (!item)
        item = recommends.find(id);
    if (item && !item->strCurVersion.isEmpty())
        query += QStringLiteral("&ver=") + item->strCurVersion;
    if (!urlSuffix.isEmpty())
        query += QLatin1Char('&') + urlSuffix;
    return query;
}

namespace {

struct QueryParameter {
    QString name;  // empty for a piece without a name
    QString value;
    bool operator==(const QueryParameter &other) const
    {
        return name == other.name && value == other.value;
    }
};

QVector<QueryParameter> splitQuery(const QString &query)
{
    QVector<QueryParameter> parameters;
    const QStringList pieces = query.split(QRegExp(QStringLiteral("[?&]")), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        const int equals = piece.indexOf(QLatin1Char('='));
        // Only the first "=" separates, so "b=x=y" has the value "x=y". A piece such as "=5" or
        // "flag" is kept whole as a nameless value, so it is written back unchanged.
        if (equals <= 0)
            parameters.append({QString(), piece});
        else
            parameters.append({piece.left(equals), piece.mid(equals + 1)});
    }
    return parameters;
}

} // namespace

// Merging "b=3&c=4" into "page?a=1&b=2" gives "page?a=1&b=3&c=4".
QString MergeQuery(const QString &address, const QString &query)
{
    const int mark = address.indexOf(QLatin1Char('?'));
    const QString base = mark < 0 ? address : address.left(mark);
    QVector<QueryParameter> merged = mark < 0 ? QVector<QueryParameter>()
                                              : splitQuery(address.mid(mark + 1));
    for (const QueryParameter &parameter : splitQuery(query)) {
        // This test must come before the search by name: with "a=1&a=2" in the address, a further
        // "a=2" would otherwise overwrite "a=1".
        if (merged.contains(parameter))
            continue;
        auto sameName = std::find_if(merged.begin(), merged.end(), [&](const QueryParameter &p) {
            return p.name == parameter.name;
        });
        if (sameName != merged.end())
            *sameName = parameter;
        else
            merged.append(parameter);
    }
    QStringList written;
    for (const QueryParameter &parameter : merged)
        written << (parameter.name.isEmpty() ? parameter.value
                                             : parameter.name + QLatin1Char('=') + parameter.value);
    return base + QLatin1Char('?') + written.join(QLatin1Char('&'));
}
