#include "tavmfc/widgetutils.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QStyle>
#include <QTime>
#include <QVariant>
#include <QWidget>

QSimpleThreadPack::QSimpleThreadPack(Function function, void *argument, QObject *parent)
    : QThread(parent), m_pFunction(function), m_pArgument(argument)
{
}

void QSimpleThreadPack::run()
{
    if (m_pFunction)
        m_pFunction(m_pArgument);
    m_bReturned.store(true, std::memory_order_release);
}

void QSimpleThreadPack::join()
{
    wait();
    (void)m_bReturned.load(std::memory_order_acquire);
}

MessageEvent::MessageEvent(const QString &message) : QEvent(EventType), m_strMessage(message)
{
}

QString linkMarkup(const QString &text, const QString &url, const QString &color, bool underline)
{
    const QString pattern = underline
        ? QStringLiteral("<a href =\"%2\" style='text-decoration: underline; color: %3;'>%1</a>")
        : QStringLiteral("<a href =\"%2\" style='text-decoration: none; color: %3;'>%1</a>");
    // Each arg() fills the lowest-numbered marker still present, so the calls must come in the
    // order text, url, color.
    return pattern.arg(text, 0, QLatin1Char(' '))
        .arg(url, 0, QLatin1Char(' '))
        .arg(color, 0, QLatin1Char(' '));
}

void setWidgetProperty(QWidget *widget, const QString &value, const char *name)
{
    if (!widget)
        return;
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

namespace {

// One generator for the whole process, so that every thread draws from the same sequence.
QRandomGenerator &processGenerator()
{
    static QRandomGenerator generator([] {
        const QTime now = QTime::currentTime();
        // The seed lies between 0 and 59999.
        return static_cast<quint32>(now.second() * 1000 + now.msec());
    }());
    return generator;
}

} // namespace

int randomInt()
{
    static QMutex mutex;
    // The lock covers the first-use seeding as well as the draw, because the generator itself is
    // not thread-safe.
    QMutexLocker lock(&mutex);
    // Dropping one of the 32 bits leaves 0 to 2147483647, which fits an int.
    return static_cast<int>(processGenerator().generate() >> 1);
}

int randomInRange(int low, int high)
{
    if (high <= low)
        return low;
    // The subtraction is done in 64 bits because the distance between two ints can exceed an int.
    // For low 5 and high 8 the remainder is 0 to 2, giving 5 to 7.
    return static_cast<int>(low + randomInt() % (static_cast<qint64>(high) - low));
}

QList<int> randomSample(int low, int high, int count, bool allowRepeat)
{
    QList<int> result;
    if (count <= 0 || high < low || static_cast<qint64>(high) - low + 1 < count)
        return result;
    result.reserve(count);

    const qint64 rangeSize = static_cast<qint64>(high) - low + 1;
    if (allowRepeat) {
        for (int i = 0; i < count; ++i)
            result.append(static_cast<int>(low + randomInt() % rangeSize));
        return result;
    }

    // The whole range is listed first, so memory grows with the range and not with count. Taking a
    // number out prevents repeats: from 1, 2, 3, index 1 yields 2 and leaves 1, 3.
    QList<int> pool;
    pool.reserve(static_cast<int>(rangeSize));
    for (qint64 n = low; n <= high; ++n)
        pool.append(static_cast<int>(n));
    for (int i = 0; i < count; ++i)
        result.append(pool.takeAt(randomInt() % pool.size()));
    return result;
}
