#pragma once
// The recommendation feed: which other products of the vendor the dialog offers for
// installation, asked of the recommendation endpoint after a successful version check.

#include "liveUpdate/update_item_info.h"

#include <QSet>
#include <QString>

class RunConfig;

// Posts the recommendation request (brand and language of `mainConfig`) to the endpoint named by
// the setting recommend_url, up to three times, and turns the answer into at most two products
// in `recommends`: every listed product except the installed ones and their siblings, or two of
// them picked at random when there are three or more. `updates` and `urlSuffix` go into the
// product query of each product page.
//
// `recommends` is left as it was when no attempt reached the server, and emptied as soon as one
// did. False when the server could not be reached or did not answer with a JSON object; true
// otherwise, also when the answer offers nothing.
bool QueryRecommendations(const RunConfig &mainConfig, const QSet<QString> &installedCIDs,
                          const UpdateItemMap &updates, UpdateItemMap &recommends,
                          const QString &urlSuffix);

// The answer part of QueryRecommendations: `recommends` (empty on entry) receives the offered
// products. False when the answer is no JSON object.
bool ReadRecommendations(std::string answer, const QSet<QString> &installedCIDs,
                         const UpdateItemMap &updates, UpdateItemMap &recommends,
                         const QString &urlSuffix);
