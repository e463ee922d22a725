#pragma once
// Pieces of the start-up sequence that the program's entry point puts together.

#include "tavcommon/utility_abi.h"

#include <QString>

#include <chrono>
#include <string>

class RunConfig;

// How long the updater, its window already gone, keeps trying to send the statistics records of
// the run before it keeps them for the next start: short enough for a session logout.
inline constexpr std::chrono::milliseconds kStatisticsDrainLimit{4000};

// The program version written into the log banner.
inline constexpr char kAppVersion[] = "1.2";

// update_temp_path, a "/" unless it already ends in a separator, then "updateLog/".
QString LogFolderFor(const std::string &updateTempPath);

// The record handed to the utility library; every text is cut to its field.
UtilityInitInfo MakeUtilityInitInfo(const RunConfig &config, const QString &osName);

// "arg <i>:<argument>," for every argument of the command line (UTF-8), for the log banner.
std::string AppArgsText(int argc, char **argv);

// The folder where statistics records that could not be sent wait for the next start: beside
// the pending file operations, in the updater's state folder; empty when there is none.
QString StatisticsStoreFolder();

// SIGTERM (a session logout, a service manager) ends the run as closing the window does: the
// windows are hidden and the event loop ends (at once when it has not started yet), so that the
// usual exit path runs. Call it once, right after the application object exists.
void QuitOnTerminationSignal();
