#include "version_record.h"

#include <QSettings>

void RecordVersion(const QString &key, const QString &version)
{
    // One component of the registry path: a name with a separator would reach another key.
    if (key.isEmpty() || key.contains('\\') || key.contains('/'))
        return;
    QSettings values("HKEY_LOCAL_MACHINE\\Software\\Quarlo\\" + key, QSettings::Registry64Format);
    if (!values.contains("CID"))
        return;
    values.setValue("Version", version);
}
