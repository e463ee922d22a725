#pragma once
// The updater's application object with the single-instance rule: one instance per executable
// path (compared lower-cased) and login session (platform/login_session.h). The first instance
// holds a lock file in the user's runtime folder (on Windows, where Qt names none, the user's
// profile folder) for as long as it lives; a crashed instance leaves a stale lock that the next
// start takes over.

#include <QApplication>

#include <memory>

class QLockFile;

class QtSingleApplication : public QApplication
{
    Q_OBJECT

public:
    QtSingleApplication(int &argc, char **argv, bool GUIenabled = true);
    ~QtSingleApplication() override;

    // Whether another instance of this executable runs in this session.
    bool isRunning() const { return m_bOtherRunning; }

    // The lock file that stands for an executable path in this session.
    static QString lockFilePath(const QString &executablePath);

private:
    // Takes the lock when its holder is this process's own id; whether it did.
    bool takeOverOwnStaleLock();

    std::unique_ptr<QLockFile> m_pLock;
    bool m_bOtherRunning = false;
};
