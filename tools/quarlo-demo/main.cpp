// Quarlo Demo: shows its version and checks for updates with liveUpdate.
//
// The product reads "quarlo-demo.ini" beside its program:
//   updater=<path of the liveUpdate program>
//   work_folder=<the updater's working folder for this product>
//   registry_key=<the product's registry key (version_record.h): its file in the file registry,
//                 on Windows its name under HKEY_LOCAL_MACHINE\Software\Quarlo>
//   client_type=<product id>   language=<ENU, GER, ...>   skin=<white, dark, blue, golden>
// At start it records its version in its registry key and starts a background check; the
// "Check for updates" button starts a check with the window shown.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <QWidget>

#include "tavcommon/run_config.h"
#include "version_record.h"

namespace {

const char kVersion[] = QUARLO_DEMO_VERSION;

struct ProductSettings {
  QString updater;
  QString workFolder;
  QString registryKey;
  QString clientType;
  QString language;
  QString skin;
};

ProductSettings ReadSettings() {
  QSettings ini(QCoreApplication::applicationDirPath() + "/quarlo-demo.ini", QSettings::IniFormat);
  ProductSettings s;
  s.updater = ini.value("updater", QCoreApplication::applicationDirPath() + "/liveUpdate").toString();
  s.workFolder = ini.value("work_folder", QDir::tempPath() + "/quarlo-demo-update/").toString();
  s.registryKey = ini.value("registry_key").toString();
  s.clientType = ini.value("client_type", "50").toString();
  s.language = ini.value("language", "ENU").toString();
  s.skin = ini.value("skin", "white").toString();
  return s;
}

// Writes the run configuration and starts the updater with it.
bool StartUpdater(const ProductSettings& s, bool background) {
  QDir().mkpath(s.workFolder);
  const QString configPath = QDir(s.workFolder).filePath("run_config.xml");
  RunConfig config(configPath.toStdString());
  config.Load();  // keeps whatever an earlier run of the updater wrote
  // Folders in the platform's own form (on Windows with backslashes), as the registry names them.
  config.app_path = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + "/").toStdString();
  config.app_name = QCoreApplication::applicationFilePath().section('/', -1).toStdString();
  config.client_type = s.clientType.toStdString();
  config.product_name = "Quarlo Demo";
  config.current_version = kVersion;
  config.update_temp_path = QDir::toNativeSeparators(QDir(s.workFolder).absolutePath() + "/").toStdString();
  config.language_name = s.language.toStdString();
  config.skin_type = s.skin.toStdString();
  config.auto_check = background;
  config.generate_log = true;
  config.Save();
  return QProcess::startDetached(s.updater, {QDir::toNativeSeparators(configPath)});
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quarlo Demo");
  const ProductSettings settings = ReadSettings();
  RecordVersion(settings.registryKey, kVersion);

  QWidget window;
  window.setObjectName("quarloDemo");
  window.setWindowTitle("Quarlo Demo");
  auto* layout = new QVBoxLayout(&window);
  auto* title = new QLabel("<h2>Quarlo Demo</h2>");
  auto* version = new QLabel(QString("Version %1").arg(kVersion));
  version->setObjectName("versionLabel");
  auto* check = new QPushButton("Check for updates");
  check->setObjectName("checkButton");
  auto* status = new QLabel;
  layout->addWidget(title);
  layout->addWidget(version);
  layout->addWidget(check);
  layout->addWidget(status);
  QObject::connect(check, &QPushButton::clicked, [&] {
    status->setText(StartUpdater(settings, false) ? "The updater is checking for updates."
                                                  : "The updater could not be started.");
  });
  window.resize(360, 200);
  window.show();

  if (!qEnvironmentVariableIsSet("QUARLO_DEMO_NO_AUTO_CHECK")) StartUpdater(settings, true);
  return app.exec();
}
