#pragma once
// Pieces of the start-up sequence that the program's entry point puts together.

#include "tavcommon/utility_abi.h"

#include <QString>

#include <string>

class RunConfig;

// The program version written into the log banner.
inline constexpr char kAppVersion[] = "1.2";

// update_temp_path, a "/" unless it already ends in a separator, then "updateLog/".
QString LogFolderFor(const std::string &updateTempPath);

// The record handed to the utility library; every text is cut to its field.
UtilityInitInfo MakeUtilityInitInfo(const RunConfig &config, const QString &osName);

// "arg <i>:<argument>," for every raw argument, for the log banner.
std::string AppArgsText(int argc, char **argv);
