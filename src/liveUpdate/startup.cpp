#include "liveUpdate/startup.h"

#include "tavcommon/file_rules.h"
#include "tavcommon/platform/program_arguments.h"
#include "tavcommon/run_config.h"
#include "tavcommon/settings.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Copies text into a fixed field, cut to leave room for the terminating zero.
template <std::size_t N>
void copyField(char (&field)[N], const std::string &text)
{
    // One byte stays reserved for the terminator: in a field of 4, "abcdef" is stored as "abc" and
    // a zero.
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

#ifndef _WIN32
// The signal handler may only write to a descriptor; the event loop reads the other end.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    // The value carries no meaning; its arrival alone wakes the notifier.
    const char byte = 1;
    const ssize_t written = write(g_signalPipe[0], &byte, 1);
    (void)written;
}
#endif

} // namespace

QString LogFolderFor(const std::string &updateTempPath)
{
    QString folder = QString::fromLocal8Bit(updateTempPath.c_str(), static_cast<int>(updateTempPath.size()));
    // Either kind of slash counts as a separator: "/tmp/upd" and "/tmp/upd/" both lead to
    // "/tmp/upd/updateLog/".
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("updateLog/");
}

UtilityInitInfo MakeUtilityInitInfo(const RunConfig &config, const QString &osName)
{
    UtilityInitInfo info;
    // Fields that are not assigned below, and the bytes behind each short text, reach the library
    // as zero.
    std::memset(&info, 0, sizeof info);
    // A client type that is not a number becomes 0.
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
    // As UTF-8: on Windows argv holds the ANSI code page, where other letters are lost.
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    std::string text;
    for (std::size_t i = 0; i < arguments.size(); ++i)
        text += "arg " + std::to_string(i) + ":" + arguments[i] + ",";
    return text;
}

QString StatisticsStoreFolder()
{
    const std::string pending = PendingOperationsFile();
    if (pending.empty())
        return QString(); // no state folder: nothing is kept
    return QString::fromLocal8Bit(GetFolderPart(pending).c_str()) + QStringLiteral("statistics/");
}

void QuitOnTerminationSignal()
{
#ifndef _WIN32 // a session's end reaches a Windows program as WM_ENDSESSION, not as a signal
    // Without the pair no handler is installed, and SIGTERM keeps the action it had.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    // The application object owns the notifier, so it must exist by now.
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        // The byte has to be consumed, or the descriptor stays readable and the notifier fires
        // again.
        const ssize_t got = read(g_signalPipe[1], &byte, 1);
        (void)got;
        for (QWidget *window : QApplication::topLevelWidgets())
            window->hide();
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Lets blocking system calls that support it resume after the signal instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    // Comes last, because the handler writes to the pair as soon as a signal arrives.
    sigaction(SIGTERM, &action, nullptr);
#endif
}
