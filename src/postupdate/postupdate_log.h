#pragma once
// The post-update program's log: "updateLog/postupdate.log" below the working folder the
// hand-over file names. That folder belongs to the calling user while this program runs as
// root, so the log is opened only once the folder has been checked to be the caller's, it is
// reached from folder descriptors without following links, the folder and the file must be the
// caller's (what this program creates is given to the caller), the file must be a regular file
// with one name only, and every line has its control characters escaped: no value can write a
// line of its own or reach another file. Lines logged before the log is open are held and
// written first.

#include <string>

#include "folder_entries.h"

// Opens (creating when missing) the log below the working folder `workFd`, which belongs to
// `owner`; false with the reason when the log cannot be used safely. Without an open log,
// lines go to stderr only.
bool OpenPostUpdateLog(NativeHandle workFd, const OwnerId& owner, std::string& reason);

// One line: time stamp, the message with control characters escaped, "\n". Also on stderr. A
// line that cannot be written is dropped: the log never ends the program.
void PostLog(const std::string& message);
