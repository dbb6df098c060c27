#pragma once
// The program's window: who is signed in, the capture under way with its controls, and the
// library of shared recordings and screenshots with search, folders and the actions of each
// item. A video file dropped on the window is shared. It follows AppState as it changes.

#include "service/WireRecords.h"

#include <QUrl>
#include <QWidget>
#include <optional>
#include <qcorotask.h>

class AppState;
class BusySpinner;
class LibraryListModel;
class LibraryRowDelegate;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class ThumbnailCache;

class ControlPanelView final : public QWidget {
    Q_OBJECT
public:
    enum class LibraryArea { signIn, loading, empty, list };

    explicit ControlPanelView(AppState &app, QWidget *parent = nullptr);
    ~ControlPanelView() override;

    LibraryArea libraryArea() const;
    const LibraryListModel &model() const { return *m_model; }
    LibraryRowDelegate &rowDelegate() const { return *m_delegate; }
    QListView &list() const { return *m_list; }
    bool dropTargeted() const { return m_dropTargeted; }
    // The item whose "Ask who should watch" runs; the button is off for every item meanwhile.
    const std::optional<QString> &sendingSlug() const { return m_sendingSlug; }

    // ---- What a row offers ----
    void openItem(int row);
    void copyLink(int row);
    void askWhoShouldWatch(int row);
    // The row's context menu, owned by the caller.
    QMenu *makeContextMenu(int row);
    // The "New Folder" prompt; a name that is not empty once trimmed creates the folder.
    QCoro::Task<> promptNewFolder();

    // The file a drop of these addresses shares: the first one, when it is a local file whose
    // extension, lower-cased, is mp4, m4v, mov or webm.
    static std::optional<QString> uploadableFile(const QList<QUrl> &urls);
    // The address a row opens: http and https only.
    static std::optional<QUrl> openableUrl(const QString &text);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *makeHeader();
    QWidget *makeStatusArea();
    QWidget *makeLibraryArea();
    QWidget *makeFooter();
    void updateFromState();
    void updateStatus();
    void updateFolders();
    void setDropTargeted(bool targeted);
    void showContextMenu(const QPoint &position);

    AppState &m_app;
    std::unique_ptr<ThumbnailCache> m_thumbnails;
    LibraryListModel *m_model = nullptr;
    LibraryRowDelegate *m_delegate = nullptr;
    std::optional<QString> m_sendingSlug;
    bool m_dropTargeted = false;
    QList<VideoFolder> m_foldersShown;
    bool m_foldersFilled = false;

    QLabel *m_signedIn = nullptr;
    QStackedWidget *m_status = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_pause = nullptr;
    QLabel *m_uploading = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_processing = nullptr;
    BusySpinner *m_processingSpinner = nullptr;
    QLineEdit *m_search = nullptr;
    QPushButton *m_refresh = nullptr;
    QComboBox *m_folders = nullptr;
    QPushButton *m_newFolder = nullptr;
    QLabel *m_error = nullptr;
    QStackedWidget *m_library = nullptr;
    QWidget *m_signInPage = nullptr;
    QWidget *m_loadingPage = nullptr;
    QWidget *m_emptyPage = nullptr;
    QListView *m_list = nullptr;
    QPushButton *m_signInButton = nullptr;
    QPushButton *m_account = nullptr;
    QWidget *m_dropOverlay = nullptr;
};
