#include "liveUpdate/statistics_attachment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

std::string nativeName(const QString &path)
{
    return QFile::encodeName(QDir::toNativeSeparators(path)).toStdString();
}

} // namespace

StatisticsAttachment::StatisticsAttachment(const QString &path, const QString &folder)
{
    if (path.isEmpty())
        return;
    if (!folder.isEmpty() && QFileInfo(path).absolutePath() != QDir(folder).absolutePath())
        return;
    m_file.Open(nativeName(path));
}

QByteArray StatisticsAttachment::uploadPath() const
{
    return QByteArray::fromStdString(m_file.ReaderPath());
}

bool StatisticsAttachment::copyTo(const QString &target) const
{
    return m_file.CopyTo(nativeName(target));
}
