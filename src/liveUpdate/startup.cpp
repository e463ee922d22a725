#include "liveUpdate/startup.h"

#include "tavcommon/file_rules.h"
#include "tavcommon/run_config.h"
#include "tavcommon/settings.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>

namespace {

// Copies text into a fixed field, cut to leave room for the terminating zero.
template <std::size_t N>
void copyField(char (&field)[N], const std::string &text)
{
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

} // namespace

QString LogFolderFor(const std::string &updateTempPath)
{
    QString folder = QString::fromLocal8Bit(updateTempPath.c_str(), static_cast<int>(updateTempPath.size()));
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("updateLog/");
}

UtilityInitInfo MakeUtilityInitInfo(const RunConfig &config, const QString &osName)
{
    UtilityInitInfo info;
    std::memset(&info, 0, sizeof info);
    info.clientType = QString::fromStdString(config.client_type).toInt();
    info.one = 1;
    copyField(info.language, config.language_name);
    copyField(info.productKey, "live_update");
    copyField(info.architecture, "x64");
    copyField(info.version, config.current_version);
    copyField(info.osName, osName.toUtf8().toStdString());
    copyField(info.userName, config.user_name);
    copyField(info.machineId, GetMachineId());
    std::string dataDirectory = config.dataFolderOverride;
    if (dataDirectory.empty()) {
        dataDirectory = (QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                         QDir::separator() + QStringLiteral("Quarlo/"))
                            .toUtf8()
                            .toStdString();
    }
    copyField(info.dataDirectory, dataDirectory);
    copyField(info.serverDomain, config.domainOverride.empty() ? settings::Get(settings::kServerDomain)
                                                               : config.domainOverride);
    return info;
}

std::string AppArgsText(int argc, char **argv)
{
    std::string text;
    for (int i = 0; i < argc; ++i)
        text += "arg " + std::to_string(i) + ":" + argv[i] + ",";
    return text;
}
