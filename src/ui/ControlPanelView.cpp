/*
 * Builds the program's main window: a header with the signed-in name, a stacked status strip that
 * follows the capture phase, search and folder filters, an error line, a stacked library area and
 * a footer of actions. The constructor connects AppState::changed to updateFromState, which
 * rewrites the labels, enables the buttons and picks the current page of each stack.
 * libraryChanged only refills the list model. User actions go to AppState and its parts (library,
 * recording, session, publisher), and the widgets change when the state signals back. Row actions
 * re-check their row against the model. At most one send for review runs at a time, guarded by
 * m_sendingSlug. A file dragged over the window shows an overlay, and a dropped local video file
 * goes to the publisher.
 */
#include "ui/ControlPanelView.h"

#include "app/AccountActions.h"
#include "app/AppActions.h"
#include "app/AppState.h"
#include "app/Library.h"
#include "app/Publisher.h"
#include "app/RecordingControl.h"
#include "app/SessionActions.h"
#include "dialogs/Alerts.h"
#include "dialogs/BrandIcon.h"
#include "platform/Clipboard.h"
#include "platform/Workspace.h"
#include "support/AppVersion.h"
#include "support/FileLog.h"
#include "support/L10n.h"
#include "ui/BusySpinner.h"
#include "ui/LibraryGlyphs.h"
#include "ui/LibraryListModel.h"
#include "ui/LibraryRowDelegate.h"
#include "ui/ThumbnailCache.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace {
using Kind = AppPhase::Kind;

// Not `tr`: inside the window's members that name would be QObject's own.
QString localized(const QString &english)
{
    return L10n::tr(english);
}

QFont scaledFont(const QFont &base, qreal scale, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    // A font set in pixels reports a point size of -1, so it keeps its size and only takes the
    // weight. A 10 pt font at scale 0.86 becomes 8.6 pt.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(weight);
    return font;
}

QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    // The parent owns the button and deletes it. The object name lets findChild or a style sheet
    // selector pick the button out.
    auto *made = new QPushButton(text, parent);
    made->setObjectName(QLatin1String(name));
    return made;
}

// The picture and text shown where the list would be when there is nothing to list.
QWidget *emptyState(LibraryGlyphs::Glyph glyph, const QString &text, QWidget *extra, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(10);
    // Stretches above and below the content keep it centred vertically, however tall the stack is.
    layout->addStretch();
    auto *picture = new QLabel(page);
    // The picture is drawn once, at 40 px in the placeholder colour, at the page's device pixel
    // ratio so it stays sharp on a scaled screen. It is not redrawn later.
    picture->setPixmap(LibraryGlyphs::render(glyph, 40, page->palette().color(QPalette::PlaceholderText), page->devicePixelRatioF()));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    auto *label = new QLabel(text, page);
    label->setAlignment(Qt::AlignCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(label);
    // The sign-in page passes its button here; the empty page passes nullptr and shows only the
    // picture and the text.
    if (extra)
        layout->addWidget(extra, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

// Covers the window while a file is dragged over it; clicks go through.
class DropOverlay final : public QWidget {
public:
    explicit DropOverlay(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("dropOverlay"));
        // The overlay starts hidden. setDropTargeted shows it, raises it and sizes it to the
        // window.
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        QColor fill = accent;
        // The accent colour is filled in at 8% opacity, so the window's contents stay visible
        // beneath it.
        fill.setAlphaF(0.08f);
        // The frame sits 6 px inside each edge. A 640 by 680 window gives a 628 by 668 rectangle
        // at (6, 6), and the text is centred in that same rectangle.
        const QRectF area = QRectF(rect()).adjusted(6, 6, -6, -6);
        p.setPen(QPen(accent, 2));
        p.setBrush(fill);
        p.drawRoundedRect(area, 10, 10);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(scaledFont(font(), 1.3, QFont::DemiBold));
        p.drawText(area, Qt::AlignCenter, L10n::tr(QStringLiteral("Drop to upload")));
    }
};
} // namespace

ControlPanelView::ControlPanelView(AppState &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_thumbnails(std::make_unique<ThumbnailCache>(app.network(), LibraryRowDelegate::thumbnailSize))
{
    setObjectName(QStringLiteral("controlPanel"));
    setWindowTitle(localized("Tovrika"));
    setMinimumSize(520, 480);
    resize(640, 680);
    setAcceptDrops(true);

    // The order of the additions is the order from top to bottom: header, status strip, search
    // row, folder row, error line, library, rule, footer.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(makeHeader());
    layout->addWidget(makeStatusArea());

    auto *searchRow = new QHBoxLayout;
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(localized("Search recordings"));
    m_search->setClearButtonEnabled(true);
    // Each keystroke goes straight to AppState. updateFromState writes the query back only when it
    // differs, so the round trip does not reset the text or loop.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { m_app.setLibraryQuery(text); });
    m_refresh = button(localized("Refresh"), "refreshButton", this);
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_app.library().refreshLibrary(); });
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_refresh);
    layout->addLayout(searchRow);

    auto *folderRow = new QHBoxLayout;
    auto *foldersLabel = new QLabel(localized("Folders"), this);
    m_folders = new QComboBox(this);
    m_folders->setObjectName(QStringLiteral("folderPicker"));
    m_folders->setMaximumWidth(220);
    m_folders->setMinimumWidth(160);
    foldersLabel->setBuddy(m_folders);
    // activated fires only for the user's choice, not for setCurrentIndex. "All" has no data, so
    // its variant is invalid and maps to nullopt. "Unfiled" carries -1, and each folder carries
    // its id.
    connect(m_folders, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_folders->itemData(index);
        m_app.setLibraryFolderId(id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt);
    });
    m_newFolder = button(localized("New Folder"), "newFolderButton", this);
    connect(m_newFolder, &QPushButton::clicked, this, [this] { promptNewFolder(); });
    folderRow->addWidget(foldersLabel);
    folderRow->addWidget(m_folders);
    folderRow->addWidget(m_newFolder);
    folderRow->addStretch();
    layout->addLayout(folderRow);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("errorLabel"));
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setFont(scaledFont(font(), 0.86));
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    m_error->setPalette(red);
    layout->addWidget(m_error);

    // Stretch factor 1 gives the library area all the spare height. The other rows keep their
    // hinted size.
    layout->addWidget(makeLibraryArea(), 1);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(makeFooter());

    // The overlay is in no layout. setDropTargeted and resizeEvent set its geometry by hand so it
    // covers the whole window.
    m_dropOverlay = new DropOverlay(this);

    connect(&m_app, &AppState::changed, this, &ControlPanelView::updateFromState);
    // This only refills the model. The choice of page (list, loading, empty) is made in
    // updateFromState, on AppState::changed.
    connect(&m_app, &AppState::libraryChanged, this, [this] { m_model->setItems(m_app.libraryItems()); });
    // The model must be filled before updateFromState runs, because that method filters it and
    // counts its rows to choose a page.
    m_model->setItems(m_app.libraryItems());
    updateFromState();
}

ControlPanelView::~ControlPanelView() = default;

QWidget *ControlPanelView::makeHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *icon = new QLabel(header);
    // The icon is 32 by 32 logical pixels, taken at the window's device pixel ratio.
    icon->setPixmap(BrandIcon::icon(BrandIcon::State::idle).pixmap(QSize(32, 32), devicePixelRatioF()));
    row->addWidget(icon);
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    auto *title = new QLabel(localized("Tovrika"), header);
    title->setFont(scaledFont(font(), 1.35, QFont::DemiBold));
    // L10n::text replaces the {version} placeholder with AppVersion::label() after translation.
    auto *version = new QLabel(L10n::text(QStringLiteral("Tovrika {version}"), {{QStringLiteral("version"), AppVersion::label()}}), header);
    version->setFont(scaledFont(font(), 0.86));
    version->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(title);
    names->addWidget(version);
    row->addLayout(names);
    row->addStretch();
    m_signedIn = new QLabel(header);
    m_signedIn->setObjectName(QStringLiteral("signedInLabel"));
    m_signedIn->setTextFormat(Qt::PlainText);
    m_signedIn->setFont(scaledFont(font(), 0.86));
    row->addWidget(m_signedIn);
    return header;
}

QWidget *ControlPanelView::makeStatusArea()
{
    // The pages are added in a fixed order: 0 recording, 1 uploading, 2 selecting, 3 processing.
    // updateStatus switches pages by these numbers, so the addWidget calls below must keep that
    // order.
    m_status = new QStackedWidget(this);
    m_status->setObjectName(QStringLiteral("statusArea"));
    // A Maximum vertical policy keeps the strip from growing past its hint and taking height from
    // the library.
    m_status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // Recording: the clock doubles as the Stop button.
    auto *recording = new QWidget(m_status);
    auto *controls = new QHBoxLayout(recording);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    m_stop = button(QString(), "stopButton", recording);
    m_stop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A fixed-width font keeps the clock the same width as its digits change. A base font without
    // a point size falls back to 11 pt.
    digits.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() * 1.1 : 11);
    digits.setWeight(QFont::DemiBold);
    m_stop->setFont(digits);
    QPalette red = m_stop->palette();
    red.setColor(QPalette::ButtonText, QColor(0xd7, 0x26, 0x1e));
    m_stop->setPalette(red);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_app.recording().stopRecording(); });
    m_pause = button(QString(), "pauseButton", recording);
    connect(m_pause, &QPushButton::clicked, this, [this] { m_app.recording().togglePauseRecording(); });
    auto *redo = button(localized("Redo"), "redoButton", recording);
    redo->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    redo->setToolTip(localized("Throw this take away and start the same recording again"));
    connect(redo, &QPushButton::clicked, this, [this] { m_app.recording().redoRecording(); });
    auto *discard = button(localized("Discard"), "discardButton", recording);
    discard->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    discard->setToolTip(localized("Cancel the recording — nothing is saved or uploaded"));
    connect(discard, &QPushButton::clicked, this, [this] { m_app.recording().discardRecording(); });
    // TabFocus means a mouse click does not take the keyboard focus, but Tab still reaches the
    // buttons.
    for (QPushButton *large : {m_stop, m_pause, redo, discard}) {
        large->setMinimumHeight(32);
        large->setFocusPolicy(Qt::TabFocus);
        controls->addWidget(large);
    }
    controls->addStretch();

    auto *uploading = new QWidget(m_status);
    auto *uploadColumn = new QVBoxLayout(uploading);
    uploadColumn->setContentsMargins(0, 0, 0, 0);
    m_uploading = new QLabel(uploading);
    m_uploading->setObjectName(QStringLiteral("uploadingLabel"));
    m_progress = new QProgressBar(uploading);
    // The range matches phase.percent, which updateStatus writes to the bar directly.
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    uploadColumn->addWidget(m_uploading);
    uploadColumn->addWidget(m_progress);

    auto *selecting = new QLabel(localized("Drag to select an area (Esc to cancel)"), m_status);
    selecting->setObjectName(QStringLiteral("selectingLabel"));

    auto *processing = new QWidget(m_status);
    auto *processingRow = new QHBoxLayout(processing);
    processingRow->setContentsMargins(0, 0, 0, 0);
    // BusySpinner turns only while shown, so updateStatus hiding it during annotation also stops
    // it turning.
    m_processingSpinner = new BusySpinner(16, processing);
    m_processing = new QLabel(processing);
    m_processing->setObjectName(QStringLiteral("processingLabel"));
    processingRow->addWidget(m_processingSpinner);
    processingRow->addWidget(m_processing);
    processingRow->addStretch();

    // The index of each page is set here and read by number in updateStatus.
    m_status->addWidget(recording);
    m_status->addWidget(uploading);
    m_status->addWidget(selecting);
    m_status->addWidget(processing);
    return m_status;
}

QWidget *ControlPanelView::makeLibraryArea()
{
    m_library = new QStackedWidget(this);
    m_library->setObjectName(QStringLiteral("libraryArea"));

    // This button is made with the window as parent, and emptyState's layout moves it onto the
    // sign-in page.
    m_signInButton = button(localized("Sign In…"), "signInPanelButton", this);
    connect(m_signInButton, &QPushButton::clicked, this, [this] { m_app.session().signIn(); });
    m_signInPage = emptyState(LibraryGlyphs::Glyph::personInCircle, localized("Sign in to see your recordings"), m_signInButton, m_library);

    m_loadingPage = new QWidget(m_library);
    auto *loading = new QVBoxLayout(m_loadingPage);
    loading->setSpacing(10);
    loading->addStretch();
    loading->addWidget(new BusySpinner(24, m_loadingPage), 0, Qt::AlignHCenter);
    auto *loadingText = new QLabel(localized("Loading recordings…"), m_loadingPage);
    loadingText->setAlignment(Qt::AlignCenter);
    loading->addWidget(loadingText);
    loading->addStretch();

    // The empty page and the list are both pages of m_library. updateFromState picks between them
    // by the filtered row count.
    m_emptyPage = emptyState(LibraryGlyphs::Glyph::videoCamera, localized("No recordings yet"), nullptr, m_library);

    m_list = new QListView(m_library);
    m_list->setObjectName(QStringLiteral("libraryList"));
    m_model = new LibraryListModel(m_list);
    m_list->setModel(m_model);
    // Uniform sizes let the view take one row's size for all rows instead of measuring each one.
    m_list->setUniformItemSizes(true);
    // With no selection and no focus, rows act only through the delegate's signals and the context
    // menu.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Mouse tracking sends moves without a pressed button to the view, so the delegate sees the
    // pointer passing over rows.
    m_list->setMouseTracking(true);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    LibraryRowDelegate::Hooks hooks;
    // The delegate asks the library about each item. reviewEnabled is false for every row while a
    // send is running.
    hooks.offersReview = [this](const LibraryItem &item) { return m_app.library().canSendForReview(item); };
    hooks.reviewEnabled = [this] { return !m_sendingSlug.has_value(); };
    m_delegate = new LibraryRowDelegate(*m_model, *m_thumbnails, hooks, m_list);
    m_list->setItemDelegate(m_delegate);
    connect(m_delegate, &LibraryRowDelegate::openRequested, this, &ControlPanelView::openItem);
    connect(m_delegate, &LibraryRowDelegate::copyLinkRequested, this, &ControlPanelView::copyLink);
    connect(m_delegate, &LibraryRowDelegate::askWhoShouldWatchRequested, this, &ControlPanelView::askWhoShouldWatch);
    // A change of press state or a newly loaded thumbnail repaints the whole viewport, because the
    // delegate draws both.
    connect(m_delegate, &LibraryRowDelegate::pressChanged, m_list->viewport(), qOverload<>(&QWidget::update));
    connect(m_thumbnails.get(), &ThumbnailCache::loaded, m_list->viewport(), qOverload<>(&QWidget::update));
    connect(m_list, &QListView::customContextMenuRequested, this, &ControlPanelView::showContextMenu);

    // These pages are chosen with setCurrentWidget and told apart by pointer in libraryArea, so
    // their order here does not matter.
    m_library->addWidget(m_signInPage);
    m_library->addWidget(m_loadingPage);
    m_library->addWidget(m_emptyPage);
    m_library->addWidget(m_list);
    return m_library;
}

QWidget *ControlPanelView::makeFooter()
{
    auto *footer = new QWidget(this);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    const QFont small = scaledFont(font(), 0.92);
    auto *localFolder = button(localized("Local Folder"), "localFolderButton", footer);
    localFolder->setToolTip(localized("Open the Captures folder"));
    connect(localFolder, &QPushButton::clicked, this, [this] { m_app.actions().openCapturesFolder(); });
    auto *hotkeys = button(localized("Hotkeys"), "hotkeysButton", footer);
    connect(hotkeys, &QPushButton::clicked, this, [this] { m_app.accountActions().customizeHotKeys(); });
    auto *upload = button(localized("Upload Video File…"), "uploadButton", footer);
    connect(upload, &QPushButton::clicked, this, [this] { m_app.publisher().uploadVideoFile(); });
    m_account = button(QString(), "accountButton", footer);
    // One button toggles the session: signed in means sign out, otherwise sign in. updateFromState
    // sets its text and enabled state.
    connect(m_account, &QPushButton::clicked, this, [this] {
        if (m_app.signedInAs())
            m_app.session().signOut();
        else
            m_app.session().signIn();
    });
    // Without a tray icon this window is the only place to quit from.
    auto *quit = button(localized("Quit Tovrika"), "quitButton", footer);
    // The program quits directly from here, with no prompt.
    connect(quit, &QPushButton::clicked, this, [] { QCoreApplication::quit(); });
    for (QPushButton *each : {localFolder, hotkeys, upload, m_account, quit})
        each->setFont(small);
    row->addWidget(localFolder);
    row->addWidget(hotkeys);
    row->addWidget(upload);
    row->addStretch();
    row->addWidget(m_account);
    row->addWidget(quit);
    return footer;
}

// ---- Following the state ----

void ControlPanelView::updateFromState()
{
    const std::optional<QString> &name = m_app.signedInAs();
    const bool signedIn = name.has_value();
    m_signedIn->setText(signedIn ? L10n::text(QStringLiteral("Signed in as {name}"), {{QStringLiteral("name"), *name}}) : localized("Not signed in"));
    updateStatus();

    // The field is written only when it differs, so typing is not disturbed by its own echo
    // through AppState.
    if (m_search->text() != m_app.libraryQuery())
        m_search->setText(m_app.libraryQuery());
    // Refresh needs a session and is off while a load is already running.
    m_refresh->setEnabled(signedIn && !m_app.libraryLoading());
    m_newFolder->setEnabled(signedIn);
    updateFolders();

    m_error->setText(m_app.libraryError());
    // An empty error hides the label, so it takes no room in the layout.
    m_error->setVisible(!m_app.libraryError().isEmpty());

    // The filter is applied before rowCount is read, so "empty" means nothing matches the current
    // folder and query, even if other items exist.
    m_model->setFilter(m_app.libraryFolderId(), m_app.libraryQuery());
    QWidget *page = m_list;
    // Not being signed in wins. The loading page shows only when there are no items at all, so a
    // reload keeps the old list on screen. Otherwise an empty filtered result shows the empty
    // page.
    if (!signedIn)
        page = m_signInPage;
    else if (m_app.libraryLoading() && m_app.libraryItems().isEmpty())
        page = m_loadingPage;
    else if (m_model->rowCount() == 0)
        page = m_emptyPage;
    m_library->setCurrentWidget(page);

    // While a sign-in runs, a second one cannot start.
    m_signInButton->setEnabled(!m_app.signingIn());
    m_account->setText(signedIn ? localized("Sign Out") : localized("Sign In…"));
    // Sign Out is always enabled. Sign In is enabled only when no sign-in is running.
    m_account->setEnabled(signedIn || !m_app.signingIn());
}

void ControlPanelView::updateStatus()
{
    const AppPhase &phase = m_app.phase();
    // The strip is hidden while idle, so the idle case needs no page.
    m_status->setVisible(!phase.is(Kind::idle));
    switch (phase.kind) {
    case Kind::idle:
        return;
    case Kind::recording:
        // The elapsed time is the Stop button's text, so the clock and the button are one control.
        m_stop->setText(m_app.elapsed());
        m_pause->setText(m_app.recordingPaused() ? localized("Resume") : localized("Pause"));
        m_pause->setIcon(style()->standardIcon(m_app.recordingPaused() ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
        m_status->setCurrentIndex(0);
        return;
    case Kind::uploading:
        // For example, a percent of 42 gives "Uploading… 42%" and a bar at 42 of 100.
        m_uploading->setText(L10n::text(QStringLiteral("Uploading… {percent}%"), {{QStringLiteral("percent"), QString::number(phase.percent)}}));
        m_progress->setValue(phase.percent);
        m_status->setCurrentIndex(1);
        return;
    case Kind::selectingRegion:
        m_status->setCurrentIndex(2);
        return;
    case Kind::processing:
        m_processing->setText(m_app.annotatingScreenshot() ? localized("Annotate the screenshot to continue") : localized("Finishing up…"));
        // During annotation the spinner is hidden, because the wait is for the user, not for work.
        m_processingSpinner->setVisible(!m_app.annotatingScreenshot());
        m_status->setCurrentIndex(3);
        return;
    }
}

void ControlPanelView::updateFolders()
{
    // The combo is rebuilt only on the first call or when the folder list changed. m_foldersFilled
    // is needed because an empty list at start equals the default m_foldersShown.
    if (!m_foldersFilled || m_foldersShown != m_app.folders()) {
        m_foldersShown = m_app.folders();
        m_foldersFilled = true;
        // Clearing and adding items would emit index changes, and the blocker stops them.
        const QSignalBlocker quiet(m_folders);
        m_folders->clear();
        m_folders->addItem(localized("All"));
        // -1 marks "Unfiled" and matches the value the activated handler sends on for that item.
        m_folders->addItem(localized("Unfiled"), qint64(-1));
        for (const VideoFolder &folder : m_foldersShown)
            m_folders->addItem(folder.name, folder.id);
    }
    const std::optional<qint64> &chosen = m_app.libraryFolderId();
    int index = -1;
    // An item with no data matches no chosen id ("All"); other items match equal ids. A chosen id
    // of -1 gives index 1, and an id not in the list gives -1, which leaves the combo blank.
    for (int i = 0; i < m_folders->count(); ++i) {
        const QVariant id = m_folders->itemData(i);
        if (id.isValid() ? (chosen && id.toLongLong() == *chosen) : !chosen) {
            index = i;
            break;
        }
    }
    // The index is set only when it differs, with signals blocked, so following the state never
    // reads as a user choice.
    if (m_folders->currentIndex() != index) {
        const QSignalBlocker quiet(m_folders);
        m_folders->setCurrentIndex(index);
    }
}

ControlPanelView::LibraryArea ControlPanelView::libraryArea() const
{
    // The area is reported from the current page pointer, so it always agrees with what
    // updateFromState chose.
    QWidget *page = m_library->currentWidget();
    if (page == m_signInPage)
        return LibraryArea::signIn;
    if (page == m_loadingPage)
        return LibraryArea::loading;
    if (page == m_emptyPage)
        return LibraryArea::empty;
    return LibraryArea::list;
}

// ---- Rows ----

std::optional<QUrl> ControlPanelView::openableUrl(const QString &text)
{
    // Only an http or https URL with a host passes the strict parse. A file URL fails on its
    // scheme, and a bare "https:" fails on its empty host.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return std::nullopt;
    return url;
}

void ControlPanelView::openItem(int row)
{
    // A row outside the model is ignored.
    if (row < 0 || row >= m_model->rowCount())
        return;
    const LibraryItem &item = m_model->item(row);
    // An address that does not pass openableUrl is logged rather than opened.
    if (const auto url = openableUrl(item.url))
        m_app.platform().workspace.open(*url);
    else
        FileLog::write(QStringLiteral("library: not an address to open: %1").arg(item.url));
}

void ControlPanelView::copyLink(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    m_app.platform().clipboard.setText(m_model->item(row).url);
}

void ControlPanelView::askWhoShouldWatch(int row)
{
    // A send already under way refuses a second one, for any row.
    if (row < 0 || row >= m_model->rowCount() || m_sendingSlug)
        return;
    // This copies the item, so the send does not depend on the model keeping the row.
    const LibraryItem item = m_model->item(row);
    if (!m_app.library().canSendForReview(item))
        return;
    m_sendingSlug = item.slug;
    // The repaint makes the delegate read reviewEnabled as false for every row.
    m_list->viewport()->update();
    QPointer<ControlPanelView> self(this);
    // An immediately called lambda: its arguments are copied into the coroutine frame, unlike
    // captures, which would die with the lambda object. The QPointer turns null if the window is
    // destroyed before the send ends.
    [](QPointer<ControlPanelView> self, Library *library, LibraryItem item) -> QCoro::Task<> {
        co_await library->sendForReview(item);
        if (self) {
            // The guard is cleared however the send ended, so the review buttons come back.
            self->m_sendingSlug.reset();
            self->m_list->viewport()->update();
        }
    }(self, &m_app.library(), item);
}

QMenu *ControlPanelView::makeContextMenu(int row)
{
    auto *menu = new QMenu(this);
    // An out-of-range row still returns an empty menu, and showContextMenu's checks normally
    // prevent that case.
    if (row < 0 || row >= m_model->rowCount())
        return menu;
    const LibraryItem item = m_model->item(row);
    Library &library = m_app.library();
    // Each action captures the URL or the slug, not the row, so refills of the model before the
    // click do not change its target.
    menu->addAction(localized("Copy Link"), this, [this, url = item.url] { m_app.platform().clipboard.setText(url); });
    menu->addAction(localized("Open in Browser"), this, [this, url = item.url] {
        if (const auto address = openableUrl(url))
            m_app.platform().workspace.open(*address);
    });
    if (library.canSendForReview(item)) {
        QAction *ask = menu->addAction(localized("Ask who should watch"), this, [this, slug = item.slug] {
            // The row is found again by slug when the action is triggered. If the item has gone,
            // nothing happens.
            for (int i = 0; i < m_model->rowCount(); ++i)
                if (m_model->item(i).slug == slug)
                    return askWhoShouldWatch(i);
        });
        // While a send runs, the item is still listed but greyed.
        ask->setEnabled(!m_sendingSlug);
    }
    QMenu *move = menu->addMenu(localized("Move to folder"));
    // nullopt moves the item out of every folder.
    move->addAction(localized("No folder"), this, [&library, item] { library.moveLibraryItem(item, std::nullopt); });
    for (const VideoFolder &folder : m_app.folders()) {
        // Folder names come from the user; "&" is shown as itself.
        QString title = folder.name;
        // QMenu takes a single & as a shortcut marker, so it is doubled: "R&D" becomes "R&&D" and
        // shows as "R&D".
        move->addAction(title.replace(QLatin1Char('&'), QStringLiteral("&&")), this,
                        [&library, item, id = folder.id] { library.moveLibraryItem(item, id); });
    }
    move->addSeparator();
    move->addAction(localized("New Folder"), this, [this] { promptNewFolder(); });
    return menu;
}

void ControlPanelView::showContextMenu(const QPoint &position)
{
    const QModelIndex index = m_list->indexAt(position);
    // A right click below the last row or between rows opens no menu.
    if (!index.isValid())
        return;
    QMenu *menu = makeContextMenu(index.row());
    // The menu deletes itself once closed. popup returns at once, without waiting.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

QCoro::Task<> ControlPanelView::promptNewFolder()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("newFolderPrompt"));
    dialog->setWindowTitle(QStringLiteral("Tovrika"));
    auto *layout = new QVBoxLayout(dialog);
    auto *message = new QLabel(localized("New Folder"), dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    auto *field = new QLineEdit(dialog);
    field->setFixedSize(240, 24);
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(localized("Create"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The focus goes to the field so the name can be typed at once.
    field->setFocus();
    Alerts::present(dialog);

    // Both pointers are checked after the wait: the window or the field may be gone by the time
    // the dialog finishes.
    QPointer<ControlPanelView> self(this);
    QPointer<QLineEdit> typed(field);
    const int result = co_await Alerts::finished(dialog);
    if (!self || !typed || result != QDialog::Accepted)
        co_return;
    // Surrounding spaces are cut, so a name of only spaces creates nothing.
    const QString name = typed->text().trimmed();
    if (name.isEmpty())
        co_return;
    // Awaiting keeps this task alive until the library has finished creating the folder.
    co_await m_app.library().createLibraryFolder(name);
}

// ---- Dropping a file ----

std::optional<QString> ControlPanelView::uploadableFile(const QList<QUrl> &urls)
{
    // Only the first URL counts: dropping a.mov and b.mp4 together considers a.mov alone. A remote
    // URL gives nothing.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return std::nullopt;
    const QString path = urls.first().toLocalFile();
    static const QStringList kExtensions = {QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("webm")};
    // The suffix is compared in lower case, so "CLIP.MP4" passes.
    if (!kExtensions.contains(QFileInfo(path).suffix().toLower()))
        return std::nullopt;
    return path;
}

void ControlPanelView::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    // The geometry is refreshed each time, and raising puts the overlay above the widgets made
    // after it.
    m_dropOverlay->setGeometry(rect());
    m_dropOverlay->setVisible(targeted);
    if (targeted)
        m_dropOverlay->raise();
}

void ControlPanelView::dragEnterEvent(QDragEnterEvent *event)
{
    // Without URLs the drag is left unaccepted, so the window offers no drop and the overlay stays
    // hidden.
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setDropTargeted(true);
}

void ControlPanelView::dragMoveEvent(QDragMoveEvent *event)
{
    // Accepting again on each move keeps the drop offered while the pointer travels over the
    // window's children.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ControlPanelView::dragLeaveEvent(QDragLeaveEvent *)
{
    setDropTargeted(false);
}

void ControlPanelView::dropEvent(QDropEvent *event)
{
    // The overlay goes away on every drop, including one that is then ignored.
    setDropTargeted(false);
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Other files are ignored without a word; a drop during a capture is refused by the gate.
    if (const auto file = uploadableFile(urls))
        m_app.publisher().uploadVideoFile(*file);
}

void ControlPanelView::resizeEvent(QResizeEvent *event)
{
    // The base handler runs first. The overlay then follows the new size whether it is shown or
    // not, so it fits the window when it next appears.
    QWidget::resizeEvent(event);
    m_dropOverlay->setGeometry(rect());
}
