#pragma once
// The brand of the product that started the updater, and the query text that the updater adds
// to the vendor's web addresses it opens in the browser.

#include <QSet>
#include <QString>

class UpdateItemMap;

// "lumora" for the product id "1041", "quarlo" for every other id.
QString BrandKeyFor(const QString &id);

// The name shown for a brand key ("Quarlo" for an empty key; an unknown key is shown as it is).
QString BrandDisplayName(const QString &key);

// The ids plus the other member of every sibling pair ("48"/"49", "57"/"58") one of them holds.
QSet<QString> ExpandSiblings(const QSet<QString> &ids);

// The product's key in the vendor's web queries ("oak_client" for ids without one of their own).
QString ProductQueryKey(const QString &id);

// "soft=<key>&ad=<key><suffix>", then "&ver=" and the installed version of the product when the
// update list (or else the recommendation list) holds it with a version, then "&" and urlSuffix
// when that is not empty.
QString ProductQuery(const QString &id, const QString &suffix, const UpdateItemMap &updates,
                     const UpdateItemMap &recommends, const QString &urlSuffix);

// The address with the parameters of query merged into its own: a parameter already present
// with the same value is skipped, one whose name is present replaces that parameter in place,
// any other is appended.
QString MergeQuery(const QString &address, const QString &query);
