/*
 * Keeps one HUD window open exactly while the application is in the recording phase, and decides
 * where that window goes. A phase change that enters recording calls show. show builds a fresh
 * panel, sizes it, asks placement for a spot and moves it there. A phase change that leaves
 * recording calls hide, which closes the panel. m_panel is a guarded pointer, so it turns null by
 * itself once the closed panel deletes itself.
 */
#include "ui/RecordingHUDController.h"

#include "app/AppState.h"
#include "app/RecordingControl.h"
#include "support/FileLog.h"
#include "ui/RecordingHUDView.h"

namespace {
// The free area of a screen; a screen that reports none is free all over.
QRectF freeArea(const ScreenInfo &screen)
{
    return QRectF(screen.visibleArea.isEmpty() ? screen.frame : screen.visibleArea);
}

QPointF bottomCentre(const QRectF &area, QSizeF size)
{
    // Centred horizontally and bottomOffset above the area's bottom. Example: area 0,0 1920x1080
    // and a 300x40 HUD give 810,1020.
    return {area.center().x() - size.width() / 2, area.bottom() - RecordingHUDController::bottomOffset - size.height()};
}

QPointF clamped(QPointF position, const QRectF &area, QSizeF size)
{
    const qreal m = RecordingHUDController::margin;
    // The upper bound is never below the lower one, so a HUD wider than the area minus both
    // margins is pinned at left + margin. Example: area 0..1920 with width 300 allows x from 8 to
    // 1612.
    const qreal x = std::min(std::max(position.x(), area.left() + m), std::max(area.left() + m, area.right() - size.width() - m));
    const qreal y = std::min(std::max(position.y(), area.top() + m), std::max(area.top() + m, area.bottom() - size.height() - m));
    return {x, y};
}
} // namespace

RecordingHUDController::RecordingHUDController(AppState &app, QObject *parent) : QObject(parent), m_app(app)
{
    connect(&m_app, &AppState::phaseChanged, this, &RecordingHUDController::phaseChanged);
}

RecordingHUDController::~RecordingHUDController()
{
    // The panel is created without a parent, so it must be closed here or it would outlive the
    // controller.
    hide();
}

RecordingHUDView *RecordingHUDController::panel() const
{
    return m_panel.data();
}

void RecordingHUDController::phaseChanged(const AppPhase &oldPhase)
{
    const bool recording = m_app.phase().is(AppPhase::Kind::recording);
    const bool wasRecording = oldPhase.is(AppPhase::Kind::recording);
    // Only a transition in or out of recording acts; changes within recording keep the current
    // panel. Without an active recording no panel is shown.
    if (recording && !wasRecording) {
        if (const auto &active = m_app.recording().activeRecording())
            show(active->displayID, active->sourceRect);
    } else if (!recording && wasRecording) {
        hide();
    }
}

std::optional<QPoint> RecordingHUDController::placement(const Screens &screens, quint32 displayID,
                                                         const std::optional<QRectF> &sourceRect, QSize size)
{
    const QList<ScreenInfo> all = screens.screens();
    std::optional<ScreenInfo> screen;
    for (const ScreenInfo &each : all)
        if (each.displayID == displayID) {
            screen = each;
            break;
        }
    // An unknown display falls back to the primary screen, and an empty primary frame means there
    // is no screen at all.
    if (!screen) {
        const ScreenInfo primary = screens.primaryScreen();
        if (primary.frame.isEmpty())
            return std::nullopt;
        screen = primary;
    }
    const QSizeF hud(size);
    const QRectF area = freeArea(*screen);
    const QRectF frame(screen->frame);

    QPointF position;
    QRectF recorded = frame;
    if (!sourceRect) {
        position = bottomCentre(area, hud);
    } else {
        // Example: a display at 1920,0 and a source of 100,100 800x600 give a global region of
        // 2020,100 to 2820,700. The HUD is centred at x 2420 and its top sits at y 712.
        recorded = sourceRect->translated(frame.topLeft());
        position = QPointF(recorded.center().x() - hud.width() / 2, recorded.bottom() + gap);
        if (position.y() + hud.height() > area.bottom() - margin)
            position.setY(recorded.top() - gap - hud.height());
    }
    // Clamping happens after choosing below or above, so a region near an edge still keeps the HUD
    // margin points inside.
    position = clamped(position, area, hud);

    // What is recorded must not show the HUD: another screen, when there is one, takes it.
    if (QRectF(position, hud).intersects(recorded)) {
        // Takes the first screen whose frame misses the recorded region. If every screen overlaps
        // it, the clamped position stays.
        for (const ScreenInfo &other : all)
            if (!QRectF(other.frame).intersects(recorded)) {
                const QRectF otherArea = freeArea(other);
                position = clamped(bottomCentre(otherArea, hud), otherArea, hud);
                break;
            }
    }
    return QPoint(qRound(position.x()), qRound(position.y()));
}

void RecordingHUDController::show(quint32 displayID, std::optional<QRectF> sourceRect)
{
    // Closes any earlier panel first, so a restart never leaves two HUDs.
    hide();
    m_panel = new RecordingHUDView(m_app);
    m_panel->setAttribute(Qt::WA_DeleteOnClose);
    m_panel->adjustSize();
    // adjustSize applies the layout's fixed size first, so the size passed to placement matches
    // what will be drawn.
    const QSize size = m_panel->sizeHint().expandedTo(m_panel->size());
    // Without a position the panel is still shown, wherever the window system puts it.
    if (const auto position = placement(m_app.platform().screens, displayID, sourceRect, size)) {
        m_panel->move(*position);
        FileLog::write(QStringLiteral("recording HUD at %1,%2 (%3x%4)").arg(position->x()).arg(position->y()).arg(size.width()).arg(size.height()));
    }
    m_panel->show();
    m_panel->raise();
}

void RecordingHUDController::hide()
{
    if (m_panel) {
        m_panel->close();
        m_panel.clear();
    }
}
