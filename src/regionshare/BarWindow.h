#pragma once
// The control bar above the frame: the title, the size button and quit. A click anywhere but on
// quit opens the size menu; a press that moves 4 points or more drags the frame instead.

#include "regionshare/SharePreset.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
#include <QMenu>
class QPushButton;

class BarWindow : public QWidget {
    Q_OBJECT
public:
    explicit BarWindow(QWidget *parent = nullptr);

    std::function<void(QPointF delta)> onMove;
    std::function<void()> onMoveEnded;
    std::function<QList<SharePreset>()> onPresets;
    std::function<void(int width, int height)> onChoosePreset;
    std::function<QSize()> onPixelSize;
    std::function<void()> onQuit;

    // Shows the region's size in pixels on the size button.
    void setPixelSize(QSize pixels);
    QString sizeTitle() const;
    // The size menu while it is open.
    QMenu *openMenu() const { return m_menu; }
    QPushButton *quitButton() const { return m_quitButton; }
    QPushButton *sizeButton() const { return m_sizeButton; }
    void openSizeMenu();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QPushButton *m_sizeButton = nullptr;
    QPushButton *m_quitButton = nullptr;
    QPointer<QMenu> m_menu;
    std::optional<QPointF> m_lastMouse;
    std::optional<QPointF> m_dragOrigin;
    bool m_didDrag = false;
};
