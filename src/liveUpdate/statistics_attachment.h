#pragma once
// A file attached to a statistics record, opened once.
//
// Attachments are the log archive of a failure report and the copies of it that wait in the
// store folder, a folder the user (and whatever runs as the user) can write. Each is opened
// once, without following a link at its last component, and must be a regular file with one
// name; from then on it is held open (platform/pinned_file.h): the upload reads the held file
// (on Linux through "/proc/self/fd/N", on Windows by its name, which nobody can rename or
// replace while it is held), and a copy reads from it. A link or a second name swapped in after
// the store was read changes nothing about what leaves the machine.

#include "tavcommon/platform/pinned_file.h"

#include <QByteArray>
#include <QString>

class StatisticsAttachment
{
public:
    // Opens `path`; valid() tells whether it is a regular file with one name. With a non-empty
    // `folder` the file must also lie directly in that folder.
    explicit StatisticsAttachment(const QString &path, const QString &folder = QString());

    bool valid() const { return m_file.IsOpen(); }
    // The name the upload opens: the held file itself.
    QByteArray uploadPath() const;
    // Copies the content into a new file `target` (owner-only, never through a link).
    bool copyTo(const QString &target) const;

private:
    PinnedFile m_file;
};
