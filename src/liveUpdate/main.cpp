// The updater's entry point: a product starts it with the path of its run configuration file
// (and optionally --url_suffix); it checks for new versions and shows the update dialog.

#include "liveUpdate/app_globals.h"
#include "liveUpdate/data_statistics_manager.h"
#include "liveUpdate/liveupdatedlg.h"
#include "liveUpdate/local8.h"
#include "liveUpdate/qtsingleapplication.h"
#include "liveUpdate/startup.h"
#include "liveUpdate/update_steps.h"
#include "tavcommon/debug_options.h"
#include "tavcommon/file_rules.h"
#include "tavcommon/log.h"
#include "tavcommon/run_config.h"
#include "tavcommon/settings.h"
#include "tavcommon/utility_abi.h"
#include "tavcommon/utility_service_adapter.h"
#include "tavmfc/qshadowwnd.h"
#include "tavmfc/qstylesheetloader.h"

#include <QCommandLineParser>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTranslator>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const char kStatisticsRecordType[] = "common_soft_update";

} // namespace

int main(int argc, char *argv[])
{
    UseUtf8AsLocal8Bit();
    // Deletions and moves that an earlier run had to leave for the next start.
    RunPendingFileOperations();

    Q_INIT_RESOURCE(liveupdate_translations);

    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    LoadDebugOptions((documents.toLocal8Bit() + "/TavDebugConfig.ini").toStdString());

    QtSingleApplication app(argc, argv, true);
    if (app.isRunning()) {
        qWarning("other liveupdate is running! me exit");
        return 0;
    }
    QuitOnTerminationSignal();

    RegisterCommandLine();
    QCommandLineParser &parser = CommandLineParser();
    parser.parse(app.arguments());
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        qWarning("arguments().size() < 2! me exit");
        return 0;
    }

    // Kept for the whole run, as are the translator and the statistics manager; the dialog that
    // uses the configuration is deleted before it.
    const auto config = std::make_unique<RunConfig>(positional.first().toLocal8Bit().toStdString());
    if (config->configPath.empty())
        return 0;
    if (!config->Load()) {
        qWarning("load config fail! me exit");
        return 0;
    }

    auto *translator = new QTranslator(&app);
    const QString language = QString::fromLocal8Bit(config->language_name.c_str());
    if (translator->load(QStringLiteral(":/liveUpdate/resources/QLanguage/update_%1.qm").arg(language)))
        app.installTranslator(translator);

    LogEnable(config->generate_log);
    LogSink::Instance().SetTimeStamp(true);
    LogSink::Instance().SetThreadId(true);
    LogSink::Instance().SetOutputMode(LOG_TO_FILE);

    const QString logFolder = LogFolderFor(config->update_temp_path);
    IUtilityServiceAdatper &utilities = IUtilityServiceAdatper::Instance();
    utilities.Load(kUtilityLibraryFile, logFolder.toUtf8().toStdString());
    const UtilityInitInfo initInfo = MakeUtilityInitInfo(*config, QSysInfo::prettyProductName());
    if (ITavDataStats *stats = utilities.DataStats())
        stats->SetInitInfo(&initInfo);

    CreateFolder(logFolder.toLocal8Bit().toStdString());
    LogSink::Instance().SetFilePath((logFolder + QStringLiteral("update.log")).toLocal8Bit().constData());
    LogPrintf("\n\napp info: app(version %s) start, compiled time %s %s\n", kAppVersion, __DATE__, __TIME__);
    LogPrintf("app args: count %d,%s\n", argc, AppArgsText(argc, argv).c_str());

    // A product folder never stays half-copied because an earlier run was killed.
    RecoverInterruptedCopies();

    const SkinChoice &skin = SkinFor(QString::fromLocal8Bit(config->skin_type.c_str()));
    ApplySkinStrings(skin);
    QStyleSheetLoader().loadStyleSheet(QLatin1String(skin.styleSheet));

    LiveUpdateDataStatisticsManager *statistics = LiveUpdateDataStatisticsManager::Instance();
    statistics->SetEndpoint(QString::fromStdString(settings::Get(settings::kStatisticsUrl)));
    statistics->SetRecordType(QLatin1String(kStatisticsRecordType));
    // Records an earlier run could not send go first.
    statistics->SetStoreFolder(StatisticsStoreFolder());
    statistics->LoadStored();
    statistics->StartQueue();

    // The dialog centres its frame on the screen for each size it takes.
    auto *dialog = new LiveUpdateDlg(config.get());
    QShadowWnd *frame = dialog->shadowWindow();
    if (!config->auto_check)
        frame->show();

    const int result = app.exec();
    // Waits for a product update still running when the window closed.
    delete dialog;
    // The run's records go out now, or wait in the state folder for the next start.
    if (!statistics->Shutdown(kStatisticsDrainLimit)) {
        // An upload thread still runs: no static destructor may pull the library from under it.
        LogPrintf("statistics upload still running at exit\n");
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
