#pragma once
// The ordinary window other tools share: the live picture of the region, or a message in its
// place when capturing fails.

#include <QWidget>
#include <functional>

class QLabel;
class MirrorSurface;

class MirrorWindow : public QWidget {
    Q_OBJECT
public:
    explicit MirrorWindow(QWidget *parent = nullptr);

    static QString title();

    std::function<void()> onClosed;
    std::function<void()> onQuit;

    MirrorSurface *surface() const { return m_surface; }
    QLabel *messageLabel() const { return m_message; }

    void setContentSize(const QSizeF &points);
    // The title bar and borders the window manager adds, in points (none without one).
    QSizeF chromePoints() const;
    double scale() const;

    void showMessage(const QString &text);
    void showPicture();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    MirrorSurface *m_surface = nullptr;
    QLabel *m_message = nullptr;
};
