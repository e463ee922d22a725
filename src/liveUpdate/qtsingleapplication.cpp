#include "liveUpdate/qtsingleapplication.h"

#include "tavcommon/platform/login_session.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

QtSingleApplication::QtSingleApplication(int &argc, char **argv, bool GUIenabled)
    : QApplication(argc, argv, GUIenabled)
{
    m_pLock = std::make_unique<QLockFile>(lockFilePath(applicationFilePath()));
    // The first instance may run for hours: its lock only goes stale when its process is gone.
    m_pLock->setStaleLockTime(0);
    m_bOtherRunning = !m_pLock->tryLock(0);
}

QtSingleApplication::~QtSingleApplication() = default;

QString QtSingleApplication::lockFilePath(const QString &executablePath)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray identity =
        (executablePath.toLower() + QLatin1Char('\n') + QString::fromStdString(LoginSessionKey())).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex();
    return folder + QStringLiteral("/liveupdate-") + QString::fromLatin1(digest.left(16)) +
           QStringLiteral(".lock");
}
