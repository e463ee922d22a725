#include "version_record.h"

#include <QFile>
#include <QStringList>

void RecordVersion(const QString &key, const QString &version)
{
    QFile file(key);
    if (key.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    file.close();
    bool replaced = false;
    for (QString &line : lines) {
        if (line.startsWith("Version=")) {
            line = "Version=" + version;
            replaced = true;
        }
    }
    if (!replaced)
        lines.insert(0, "Version=" + version);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        file.write(lines.join('\n').toUtf8());
    }
}
