/*
 * Checks that pixel sizes in a Qt style sheet grow with the screen's dpi, and that loading a sheet
 * either changes the whole application's look or leaves it alone. The scaling rules are tested on
 * plain strings; the other tests load files, one written to a temporary folder and one that does
 * not exist. The application's sheet is shared by all of them, so the fixture clears it before and
 * after each test.
 */
#include "qtapp.h"

#include "tavmfc/qstylesheetloader.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class StyleSheetTest : public ::testing::Test
{
protected:
    // qApp is null until an application object exists, so testApp() has to come first.
    void SetUp() override
    {
        testApp();
        qApp->setStyleSheet(QString());
    }
    void TearDown() override { qApp->setStyleSheet(QString()); }

    // Opened without the Text flag, so line ends reach the disk as given. The file is flushed and
    // closed when the local QFile goes out of scope, before the caller loads the path.
    QString writeFile(const QString &name, const QString &text)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(StyleSheetTest, ScalesPixelValuesAndMarkedNumbers)
{
    // Results are cut, not rounded: 65 * 120 / 96 = 81.25 gives 81, and 15 * 144 / 96 = 22.5 gives
    // 22. A number with the dpi mark scales too and loses its mark. A size straight after a comma,
    // bracket or letter stays as it is, and at 96 dpi even marks and spacing survive.
    const struct {
        int dpi;
        const char *in;
        const char *out;
    } cases[] = {
        {120, "QWidget { min-height: 65px; }", "QWidget { min-height: 81px; }"},
        {120, "QScrollBar { width:6px; }", "QScrollBar { width:7px; }"},
        {144, "border-radius: 3px;", "border-radius: 4px;"},
        {144, "font-size: 14px;", "font-size: 21px;"},
        {144, "border: 1px solid #d9e7e7;", "border: 1px solid #d9e7e7;"},
        {144, "padding: 0px 15px;", "padding: 0px 22px;"},
        {144, "margin-right:25px;", "margin-right:37px;"},
        {144, "spacing:12/**dpi*/;", "spacing:18;"},
        {144, "spacing: 12 /* *dpi */;", "spacing: 18;"},
        {144, "margin: -3 px;", "margin: -4px;"},
        {144, "border-width: 0px,12px;", "border-width: 0px,12px;"},
        {144, "x: (12px) a12px", "x: (12px) a12px"},
        {96, "margin: -3 px; font-size:14px; spacing: 12/**dpi*/;",
         "margin: -3 px; font-size:14px; spacing: 12/**dpi*/;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 dpi: %2").arg(c.dpi).arg(QLatin1String(c.in)).toStdString());
        ScopedDpi dpi(c.dpi);
        EXPECT_EQ(QStyleSheetLoader::scaleStyleSheet(QString::fromLatin1(c.in)).toStdString(), c.out);
    }
}

TEST_F(StyleSheetTest, InstallsTheScaledSheetOnTheApplication)
{
    // Text mode turns the line ends into "\n"; everything else is installed as read at 96 dpi.
    const QString sheet = QStringLiteral("QLabel { font-size: 14px; }\n/* \u00e9t\u00e9 */\nQWidget{margin:3 px}\n");
    const QString path = writeFile(QStringLiteral("skin.css"), sheet);
    // The sheets are written for Fusion, whatever the platform's own style is.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    {
        ScopedDpi dpi(96);
        EXPECT_TRUE(QStyleSheetLoader().loadStyleSheet(path));
        EXPECT_EQ(qApp->styleSheet(), sheet);
    }
    // While a sheet is set, Qt wraps the application's style in one of its own, which would hide
    // the name checked next.
    qApp->setStyleSheet(QString()); // the style beneath the sheet
    EXPECT_EQ(QApplication::style()->objectName(), QStringLiteral("fusion"));
    {
        ScopedDpi dpi(144);
        EXPECT_TRUE(QStyleSheetLoader().loadStyleSheet(path));
        EXPECT_EQ(qApp->styleSheet(),
                  QStringLiteral("QLabel { font-size: 21px; }\n/* \u00e9t\u00e9 */\nQWidget{margin:4px}\n"));
    }
}

TEST_F(StyleSheetTest, MissingFileIsReportedAndKeepsTheLook)
{
    const QString look = QStringLiteral("QWidget { color: red; }");
    qApp->setStyleSheet(look);
    const QString missing = m_dir.filePath(QStringLiteral("missing.css"));

    // The report is modal: read and dismiss it from the event loop it runs.
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer watcher;
    // Captures the locals by reference. The timer is declared after them and so destroyed before
    // them.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            // Without this click the modal loop would not end and loadStyleSheet would never
            // return.
            box->defaultButton()->click();
        }
    });
    // Has to run before the load, which blocks. It repeats every 10 ms, so a tick that comes
    // before the box is up does no harm.
    watcher.start(10);

    EXPECT_FALSE(QStyleSheetLoader().loadStyleSheet(missing));
    EXPECT_EQ(text, QStringLiteral("File error: ") + missing);
    EXPECT_EQ(title, QStringLiteral("tavmfc_tests"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(qApp->styleSheet(), look);
}

} // namespace
