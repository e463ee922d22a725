#include "liveUpdate/qtsingleapplication.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// The login session: the desktop session's id, or the user when there is none.
QString loginSessionKey()
{
    const QString session = qEnvironmentVariable("XDG_SESSION_ID");
    return session.isEmpty() ? QStringLiteral("uid-%1").arg(getuid()) : session;
}

} // namespace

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
    const QByteArray identity = (executablePath.toLower() + QLatin1Char('\n') + loginSessionKey()).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex();
    return folder + QStringLiteral("/liveupdate-") + QString::fromLatin1(digest.left(16)) +
           QStringLiteral(".lock");
}
