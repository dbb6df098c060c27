/*
 * A dialog that shows each stage of the update flow and reports the user's choice. Each show
 * method sets the stage's heading, message and buttons through setTexts and setButtons. Those two
 * show or hide the notes, the progress bar and the buttons by stage, and an empty button label
 * hides its button. Both buttons and closing the window emit answered, which answer() awaits, so a
 * caller shows a stage and then awaits answer. During a download, progress arrives through
 * setProgress.
 */
#include "updates/UpdateWindow.h"

#include "dialogs/BrandIcon.h"
#include "support/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <qcorosignal.h>

UpdateWindow::UpdateWindow(QWidget *parent)
    : QDialog(parent)
    , m_heading(new QLabel(this))
    , m_message(new QLabel(this))
    , m_notesTitle(new QLabel(L10n::tr(QStringLiteral("Release Notes:")), this))
    , m_notes(new QTextBrowser(this))
    , m_progress(new QProgressBar(this))
    , m_progressText(new QLabel(this))
    , m_primary(new QPushButton(this))
    , m_secondary(new QPushButton(this))
{
    setWindowTitle(L10n::tr(QStringLiteral("Software Update")));
    setWindowFlag(Qt::WindowStaysOnTopHint);

    auto *icon = new QLabel(this);
    // The icon is rendered at device pixels and then tagged with the ratio, so it appears 64
    // logical pixels wide and sharp. Example: ratio 2 renders 128 pixels.
    const qreal scale = devicePixelRatioF();
    QPixmap picture = QPixmap::fromImage(BrandIcon::render(BrandIcon::State::idle, int(64 * scale), palette().color(QPalette::WindowText)));
    picture.setDevicePixelRatio(scale);
    icon->setPixmap(picture);
    icon->setAlignment(Qt::AlignTop);
    icon->setFixedWidth(72);

    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.15);
    m_heading->setFont(headingFont);
    m_heading->setWordWrap(true);
    m_message->setWordWrap(true);
    // Plain text keeps version strings and messages from being read as rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_heading->setTextFormat(Qt::PlainText);
    QFont bold = m_notesTitle->font();
    bold.setBold(true);
    m_notesTitle->setFont(bold);
    // Links in release notes are not followed when clicked.
    m_notes->setOpenLinks(false);
    m_notes->setMinimumHeight(140);
    m_progressText->setTextFormat(Qt::PlainText);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_secondary);
    buttons->addWidget(m_primary);
    m_primary->setDefault(true);
    connect(m_primary, &QPushButton::clicked, this, [this] { emit answered(Answer::primary); });
    connect(m_secondary, &QPushButton::clicked, this, [this] { emit answered(Answer::secondary); });

    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(m_heading);
    column->addWidget(m_message);
    column->addWidget(m_notesTitle);
    column->addWidget(m_notes, 1);
    column->addWidget(m_progress);
    column->addWidget(m_progressText);
    column->addStretch();
    column->addLayout(buttons);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(column, 1);
    setMinimumWidth(520);
    // The window starts in the checking stage until a caller shows another.
    showChecking();
}

// QDialog's reject is overridden and not called. The window only hides and emits closed, so an
// awaiting answer() resumes.
void UpdateWindow::reject()
{
    // Escape and the close button end whatever is being shown.
    hide();
    emit answered(Answer::closed);
}

void UpdateWindow::present()
{
    show();
    raise();
    activateWindow();
}

QCoro::Task<UpdateWindow::Answer> UpdateWindow::answer()
{
    // Only emissions after this await begins are received, so the stage must be shown before the
    // caller awaits.
    const Answer given = co_await qCoro(this, &UpdateWindow::answered);
    co_return given;
}

QString UpdateWindow::heading() const
{
    return m_heading->text();
}

QString UpdateWindow::message() const
{
    return m_message->text();
}

void UpdateWindow::setTexts(Stage stage, const QString &heading, const QString &message)
{
    m_stage = stage;
    m_heading->setText(heading);
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    // Notes show only in the available stage, and only when they are not empty.
    const bool withNotes = stage == Stage::available;
    m_notesTitle->setVisible(withNotes && !m_notes->toPlainText().isEmpty());
    m_notes->setVisible(withNotes && !m_notes->toPlainText().isEmpty());
    // Busy stages get an indeterminate bar from the 0..0 range. The downloading stage gets its
    // range from showDownloading.
    const bool busy = stage == Stage::checking || stage == Stage::verifying || stage == Stage::installing;
    m_progress->setVisible(busy || stage == Stage::downloading);
    m_progressText->setVisible(stage == Stage::downloading);
    if (busy)
        m_progress->setRange(0, 0);
    // Resizes the window to fit whichever widgets are now visible.
    adjustSize();
}

void UpdateWindow::setButtons(const QString &primary, const QString &secondary)
{
    m_primary->setText(primary);
    m_primary->setVisible(!primary.isEmpty());
    m_secondary->setText(secondary);
    m_secondary->setVisible(!secondary.isEmpty());
    // Focus goes to the primary button so Enter or Space acts on it.
    if (!primary.isEmpty())
        m_primary->setFocus();
}

void UpdateWindow::showChecking()
{
    setTexts(Stage::checking, L10n::tr(QStringLiteral("Checking for updates…")), {});
    setButtons({}, L10n::tr(QStringLiteral("Cancel")));
}

void UpdateWindow::showUpToDate(const QString &currentVersion)
{
    setTexts(Stage::upToDate, L10n::tr(QStringLiteral("You're up to date")),
             L10n::text(QStringLiteral("Tovrika {version} is the newest version available."), {{QStringLiteral("version"), currentVersion}}));
    setButtons(L10n::tr(QStringLiteral("OK")), {});
}

void UpdateWindow::showAvailable(const UpdateRelease &release, const QString &currentVersion)
{
    // Notes are set before setTexts, whose visibility check reads them.
    m_notes->setPlainText(release.notes.trimmed());
    setTexts(Stage::available, L10n::tr(QStringLiteral("A new version of Tovrika is available")),
             L10n::text(QStringLiteral("Tovrika {new} is available — you have {current}. Would you like to download and install it now?"),
                        {{QStringLiteral("new"), release.displayVersion()}, {QStringLiteral("current"), currentVersion}}));
    setButtons(L10n::tr(QStringLiteral("Install Update")), L10n::tr(QStringLiteral("Remind Me Later")));
}

void UpdateWindow::showDownloading(const UpdateRelease &release)
{
    setTexts(Stage::downloading,
             L10n::text(QStringLiteral("Downloading Tovrika {version}…"), {{QStringLiteral("version"), release.displayVersion()}}), {});
    // Restores a determinate range after a busy stage may have left the bar at 0..0.
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    setProgress(0, release.sizeBytes);
    setButtons({}, L10n::tr(QStringLiteral("Cancel")));
}

void UpdateWindow::setProgress(qint64 receivedBytes, qint64 totalBytes)
{
    // Example: 250 of 1000 bytes gives 250 on the 0..1000 scale, so the bar moves in tenths of a
    // percent. A total of 0 leaves the bar unchanged but still updates the text.
    if (totalBytes > 0)
        m_progress->setValue(int(receivedBytes * 1000 / totalBytes));
    const QLocale locale;
    m_progressText->setText(L10n::text(QStringLiteral("{received} of {total}"),
                                       {{QStringLiteral("received"), locale.formattedDataSize(receivedBytes)},
                                        {QStringLiteral("total"), locale.formattedDataSize(totalBytes)}}));
}

void UpdateWindow::showVerifying()
{
    setTexts(Stage::verifying, L10n::tr(QStringLiteral("Checking the downloaded update…")), {});
    // No buttons are shown while verifying or installing. Escape and the close button still reach
    // reject and emit closed.
    setButtons({}, {});
}

void UpdateWindow::showReady(const UpdateRelease &release)
{
    setTexts(Stage::ready, L10n::tr(QStringLiteral("Ready to install")),
             L10n::text(QStringLiteral("Tovrika {version} has been downloaded and checked. Installing asks for your password; Tovrika restarts when it is done."),
                        {{QStringLiteral("version"), release.displayVersion()}}));
    setButtons(L10n::tr(QStringLiteral("Install and Relaunch")), L10n::tr(QStringLiteral("Later")));
}

void UpdateWindow::showInstalling()
{
    setTexts(Stage::installing, L10n::tr(QStringLiteral("Installing the update…")), {});
    setButtons({}, {});
}

void UpdateWindow::showHandedOver(const UpdateRelease &release)
{
    setTexts(Stage::handedOver, L10n::tr(QStringLiteral("Finish the update in your software centre")),
             L10n::text(QStringLiteral("Tovrika {version} was opened in your software centre. Install it there, then start Tovrika again."),
                        {{QStringLiteral("version"), release.displayVersion()}}));
    setButtons(L10n::tr(QStringLiteral("OK")), {});
}
