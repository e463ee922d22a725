#pragma once

#include <QEvent>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>

class QWidget;

// A thread that runs one plain function with one argument; the end of the function ends the
// thread and finished() follows. Started with start().
class QSimpleThreadPack : public QThread
{
public:
    using Function = void (*)(void *argument);

    QSimpleThreadPack(Function function, void *argument, QObject *parent = nullptr);

    // Waits until the function has returned (at once when it has, or never ran) and makes what
    // it wrote visible to the caller. QThread::wait() orders the same through Qt's own locks,
    // which a race detector built into our code cannot see; this one it can. The owner calls it
    // before it reads what the function wrote, from finished() as much as before deleting.
    void join();

protected:
    void run() override;

private:
    Function m_pFunction;
    void *m_pArgument;
    std::atomic<bool> m_bReturned{false};
};

// A text message posted to a window (event type QEvent::User).
class MessageEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::User;

    explicit MessageEvent(const QString &message);
    const QString &message() const { return m_strMessage; }

private:
    QString m_strMessage;
};

// Rich-text anchor for a label: text linking to url, drawn in color, underlined or not.
QString linkMarkup(const QString &text, const QString &url, const QString &color, bool underline);

// Sets the dynamic property name to value and restyles the widget at once, so that style-sheet
// rules selecting on the property apply. Does nothing for a null widget.
void setWidgetProperty(QWidget *widget, const QString &value, const char *name);

// Next number of the process-wide pseudo-random generator, which is seeded on first use from the
// current time (seconds within the minute * 1000 + milliseconds). Never negative.
int randomInt();

// A pseudo-random number from low up to, not including, high; low when high is not above low
// (the range is empty then, and low is the one answer that does not divide by its size).
int randomInRange(int low, int high);

// count pseudo-random numbers from low to high inclusive, in the order drawn: independent draws
// with allowRepeat, otherwise count different numbers. Empty when high < low or the range holds
// fewer than count numbers.
QList<int> randomSample(int low, int high, int count, bool allowRepeat);
