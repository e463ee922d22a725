#include "liveUpdate/qtsingleapplication.h"

#include "tavcommon/platform/login_session.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>

QtSingleApplication::QtSingleApplication(int &argc, char **argv, bool GUIenabled)
    : QApplication(argc, argv, GUIenabled)
{
    m_pLock = std::make_unique<QLockFile>(lockFilePath(applicationFilePath()));
    // The first instance may run for hours: its lock only goes stale when its process is gone.
    m_pLock->setStaleLockTime(0);
    m_bOtherRunning = !m_pLock->tryLock(0) && !takeOverOwnStaleLock();
}

bool QtSingleApplication::takeOverOwnStaleLock()
{
    // A lock that names this very process was left by an earlier one that had the same id: no
    // other live process can have it. Windows reuses ids, and Wine hands out the same ones in
    // each new session, where the lock file's check (is the process alive, under the same
    // program name) would take this one for the holder. The host is compared without regard to
    // case: on Windows the lock names the computer's NetBIOS name, the upper-case host name.
    qint64 pid = 0;
    QString host;
    QString program;
    if (m_pLock->error() != QLockFile::LockFailedError || !m_pLock->getLockInfo(&pid, &host, &program) ||
        pid != QCoreApplication::applicationPid() ||
        host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0)
        return false;
    return m_pLock->removeStaleLockFile() && m_pLock->tryLock(0);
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
