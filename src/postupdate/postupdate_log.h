#pragma once
// The post-update program's log: "updateLog/postupdate.log" below the working folder the
// hand-over file names. That folder belongs to the user while this program runs as root, so
// the file is reached from folder descriptors without following links, must be a regular file
// with one name only, and every line has its control characters escaped: no value can write a
// line of its own or reach another file.

#include <string>

// Opens (creating when missing) the log below `workFolder`; false with the reason when the
// log cannot be used safely. Without an open log, lines go to stderr only.
bool OpenPostUpdateLog(const std::string& workFolder, std::string& reason);

// One line: time stamp, the message with control characters escaped, "\n". Also on stderr.
void PostLog(const std::string& message);
