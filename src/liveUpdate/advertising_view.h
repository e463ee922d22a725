#pragma once
// The advertising strip of the dialog: one picture, centred and scaled only for the screen's
// DPI; a click anywhere opens the advertised page in the web browser.

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace Ui {
class AdvertisingView;
}

class AdvertisingView : public QWidget
{
    Q_OBJECT

public:
    explicit AdvertisingView(QWidget *parent = nullptr);
    ~AdvertisingView() override;

    // The page a click (or Enter, once Tab has reached the picture) opens; empty: clicks do
    // nothing, and Tab passes the picture by.
    void setAdLink(QString url);
    // Loads the picture from the file; a file that cannot be loaded shows nothing.
    void setAdImage(QString path);
    // The advertisement's title: what a screen reader calls the link (the picture says nothing
    // to it). Empty: the link is called "Advertisement".
    void setAdTitle(const QString &title);
    QString adLink() const { return m_strLink; }
    // Opens the advertised page in the web browser (a click, Enter, or a screen reader's press).
    void openLink();

signals:
    // The close button (hidden unless a caller shows it) was clicked.
    void sig_closeClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void on_pushButton_close_clicked();

private:
    void rescale();

    Ui::AdvertisingView *ui;
    QString m_strLink;
    QString m_strImagePath;
    QPixmap m_loadedPixmap;
    QPixmap m_shownPixmap;
};
