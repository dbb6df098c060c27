/*
 * Lays out every row through one function, partRect, which both painting and click handling use,
 * so each button reacts exactly where it is drawn. paint clips the cached thumbnail into a rounded
 * rectangle, or fills it and draws the kind's glyph. It then stacks the title, details and
 * optional keywords, and draws style push buttons. editorEvent records the row and part under a
 * left press. The release acts only if it lands on the same part, and each press or release emits
 * pressChanged so the view repaints the row.
 */
#include "ui/LibraryRowDelegate.h"

#include "support/L10n.h"
#include "ui/LibraryGlyphs.h"
#include "ui/LibraryListModel.h"
#include "ui/ThumbnailCache.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

namespace {
constexpr int kSidePadding = 8;
constexpr int kSpacing = 10;
constexpr int kButtonHeight = 24;
constexpr int kButtonPadding = 12;
constexpr int kButtonGap = 6;

QString copyLinkText()
{
    return L10n::tr(QStringLiteral("Copy Link"));
}

QString askText()
{
    return L10n::tr(QStringLiteral("Ask who should watch"));
}

QFont titleFont(const QFont &base)
{
    QFont font = base;
    font.setWeight(QFont::Medium);
    return font;
}

// A point-sized font scales its point size. A pixel-sized font, whose point size reads as -1,
// scales its pixels but never below 8: 12 px × 0.78 gives 9, while 9 px × 0.78 gives 7, raised to
// 8.
QFont captionFont(const QFont &base, qreal scale)
{
    QFont font = base;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    else
        font.setPixelSize(qMax(8, int(font.pixelSize() * scale)));
    return font;
}

int buttonWidth(const QFont &font, const QString &text)
{
    // Each button is its label's advance plus 12 pixels on each side, so an 80-pixel label makes a
    // 104-pixel button.
    return QFontMetrics(font).horizontalAdvance(text) + 2 * kButtonPadding;
}
} // namespace

LibraryRowDelegate::LibraryRowDelegate(const LibraryListModel &model, ThumbnailCache &thumbnails, Hooks hooks, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_thumbnails(thumbnails)
    , m_hooks(std::move(hooks))
{
}

QString LibraryRowDelegate::formatDuration(qint64 seconds)
{
    // Negative counts show as 0:00. Under an hour the minutes are not padded, so 125 gives 2:05.
    // From an hour on, 3725 gives 1:02:05.
    seconds = qMax<qint64>(0, seconds);
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString LibraryRowDelegate::detailsText(const LibraryItem &item, const QLocale &locale)
{
    QStringList parts;
    // Only a video with a known, positive duration gets a length. Screenshots and zero lengths
    // have none, leaving the date as the first part.
    if (item.itemType == QLatin1String("video") && item.durationSeconds && *item.durationSeconds > 0)
        parts << L10n::text(QStringLiteral("Length: {duration}"), {{QStringLiteral("duration"), formatDuration(*item.durationSeconds)}});
    parts << L10n::text(QStringLiteral("Recorded: {when}"),
                        {{QStringLiteral("when"), locale.toString(item.createdDate().toLocalTime(), QLocale::ShortFormat)}});
    if (item.assignmentCount >= 1)
        parts << L10n::tr(QStringLiteral("Sent for review"));
    // Parts are separated by four spaces rather than by a punctuation mark.
    return parts.join(QStringLiteral("    "));
}

QSize LibraryRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The width follows the view when it is known and is 400 otherwise. The height is always
    // rowHeight.
    return {option.rect.width() > 0 ? option.rect.width() : 400, rowHeight};
}

QRect LibraryRowDelegate::partRect(const QRect &rect, const LibraryItem &item, Part part, const QFont &font) const
{
    // The 5-pixel bottom inset keeps the content clear of the separator drawn on the row's last
    // pixel line.
    const QRect content = rect.adjusted(kSidePadding, 4, -kSidePadding, -5);
    const int buttonTop = content.center().y() - kButtonHeight / 2 + 1;
    // QRect::right() is inclusive, hence the + 1. Buttons are packed from right to left: "Ask" at
    // the far edge, then "Copy Link" 6 pixels to its left. For a 400-wide row at x 0, content ends
    // at 391, so right is 392. A 180-wide ask button then spans 212–391, and the copy button ends
    // at 205.
    int right = content.right() + 1;
    QRect ask;
    if (m_hooks.offersReview && m_hooks.offersReview(item)) {
        const int width = buttonWidth(font, askText());
        ask = QRect(right - width, buttonTop, width, kButtonHeight);
        right = ask.left() - kButtonGap;
    }
    const int copyWidth = buttonWidth(font, copyLinkText());
    const QRect copy(right - copyWidth, buttonTop, copyWidth, kButtonHeight);
    const QRect thumbnail(content.left(), content.center().y() - thumbnailSize.height() / 2 + 1, thumbnailSize.width(),
                          thumbnailSize.height());
    switch (part) {
    case Part::copyLink:
        return copy;
    case Part::askWhoShouldWatch:
        // When review is not offered, this is a default, empty QRect, which contains no point.
        return ask;
    case Part::row:
        return rect;
    // Part::none asks for the text area computed below.
    case Part::none:
        break;
    }
    // The texts: between the thumbnail and the buttons.
    return QRect(QPoint(thumbnail.right() + 1 + kSpacing, content.top()), QPoint(copy.left() - kSpacing - 1, content.bottom()));
}

LibraryRowDelegate::Part LibraryRowDelegate::partAt(const QRect &rect, const LibraryItem &item, QPoint position, const QFont &font) const
{
    if (!rect.contains(position))
        return Part::none;
    // Buttons are tested before falling back to the row. A hidden "Ask" button has an empty
    // rectangle, so it is never hit.
    if (partRect(rect, item, Part::copyLink, font).contains(position))
        return Part::copyLink;
    if (partRect(rect, item, Part::askWhoShouldWatch, font).contains(position))
        return Part::askWhoShouldWatch;
    return Part::row;
}

void LibraryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const LibraryItem &item = m_model.item(index.row());
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    const QPalette &palette = option.palette;
    const QRect rect = option.rect;
    const QFont &font = option.font;
    // The ratio comes from the paint device, so thumbnails and glyphs are fetched and rendered at
    // the screen's density. It is 1.0 when there is no device.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    // Balanced by restore at the end, so the pen, font and hints set here do not leak into the
    // next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(rect, palette.color(QPalette::AlternateBase));

    // Thumbnail, or the kind's symbol until it has loaded (or when it cannot be).
    const QRect content = rect.adjusted(kSidePadding, 4, -kSidePadding, -5);
    const QRect thumbnail(content.left(), content.center().y() - thumbnailSize.height() / 2 + 1, thumbnailSize.width(),
                          thumbnailSize.height());
    std::optional<QPixmap> picture;
    // An absent or empty thumbnail address never reaches the cache.
    if (item.thumbUrl && !item.thumbUrl->isEmpty())
        picture = m_thumbnails.thumbnail(*item.thumbUrl, ratio);
    QPainterPath clip;
    clip.addRoundedRect(thumbnail, 5, 5);
    if (picture) {
        painter->setClipPath(clip);
        painter->drawPixmap(thumbnail, *picture);
        // Clipping is switched off right after the thumbnail so the texts and buttons are not cut
        // to its shape.
        painter->setClipping(false);
    } else {
        painter->fillPath(clip, palette.color(QPalette::Midlight));
        const auto glyph = item.itemType == QLatin1String("video") ? LibraryGlyphs::Glyph::videoCamera : LibraryGlyphs::Glyph::photo;
        const QPixmap symbol = LibraryGlyphs::render(glyph, 22, palette.color(QPalette::PlaceholderText), ratio);
        painter->drawPixmap(QRect(thumbnail.center() - QPoint(10, 10), QSize(22, 22)), symbol);
    }

    // Texts.
    const QRect texts = partRect(rect, item, Part::none, font);
    const QFont title = titleFont(font);
    const QFont caption = captionFont(font, 0.86);
    const QFont smallest = captionFont(font, 0.78);
    const bool hasKeywords = item.keywords && !item.keywords->isEmpty();
    const int titleHeight = QFontMetrics(title).height();
    const int captionHeight = QFontMetrics(caption).height();
    const int keywordsHeight = hasKeywords ? QFontMetrics(smallest).height() + 2 : 0;
    // The title, details and keywords are centred as one block. With a 17-pixel title, a 15-pixel
    // caption and no keywords, the block is 34 high and starts 17 above the centre.
    int y = texts.center().y() - (titleHeight + 2 + captionHeight + keywordsHeight) / 2;
    painter->setFont(title);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(QRect(texts.left(), y, texts.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(title).elidedText(item.title, Qt::ElideRight, texts.width()));
    y += titleHeight + 2;
    painter->setFont(caption);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    painter->drawText(QRect(texts.left(), y, texts.width(), captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(caption).elidedText(detailsText(item, option.locale), Qt::ElideRight, texts.width()));
    if (hasKeywords) {
        y += captionHeight + 2;
        QColor tertiary = palette.color(QPalette::PlaceholderText);
        // Keywords are drawn a step fainter than the details: the placeholder colour at 70 %
        // opacity.
        tertiary.setAlphaF(0.7f);
        painter->setFont(smallest);
        painter->setPen(tertiary);
        painter->drawText(QRect(texts.left(), y, texts.width(), keywordsHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(smallest).elidedText(*item.keywords, Qt::ElideRight, texts.width()));
    }

    // Buttons.
    const auto drawButton = [&](Part part, const QString &text, bool enabled) {
        QStyleOptionButton button;
        button.initFrom(widget);
        button.rect = partRect(rect, item, part, font);
        button.text = text;
        button.fontMetrics = QFontMetrics(font);
        button.state = QStyle::State_Raised;
        if (enabled)
            button.state |= QStyle::State_Enabled;
        else
            button.palette.setCurrentColorGroup(QPalette::Disabled);
        // A button is drawn sunken only while the stored press is on this row and this part, and
        // never when it is disabled.
        if (enabled && m_pressed == std::pair(index.row(), part))
            button.state |= QStyle::State_Sunken;
        painter->setFont(font);
        style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
    };
    drawButton(Part::copyLink, copyLinkText(), true);
    if (m_hooks.offersReview && m_hooks.offersReview(item))
        drawButton(Part::askWhoShouldWatch, askText(), !m_hooks.reviewEnabled || m_hooks.reviewEnabled());

    // The separator after every row.
    painter->setPen(palette.color(QPalette::Midlight));
    // The half-pixel offset places the one-pixel line on a pixel centre, so antialiasing keeps it
    // sharp.
    painter->drawLine(QPointF(rect.left() + kSidePadding, rect.bottom() + 0.5), QPointF(rect.right() - kSidePadding, rect.bottom() + 0.5));
    painter->restore();
}

bool LibraryRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // An index beyond the model's current rows is ignored, so item() is never called out of range.
    if (!index.isValid() || index.row() >= m_model.rowCount())
        return false;
    if (event->type() == QEvent::MouseButtonDblClick)
        return true; // the second click of a double click opens nothing a second time
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    // Other buttons return false, leaving them to the view's default handling.
    if (mouse->button() != Qt::LeftButton)
        return false;
    const LibraryItem &item = m_model.item(index.row());
    // The hit test uses the same rectangle and font as painting, so it matches the drawn layout.
    const Part part = partAt(option.rect, item, mouse->position().toPoint(), option.font);
    const int row = index.row();

    if (event->type() == QEvent::MouseButtonPress) {
        // Part::row is stored too, so pressing and releasing on the body opens the item.
        m_pressed = std::pair(row, part);
        emit pressChanged(index);
        return true;
    }
    const bool sameAsPressed = m_pressed == std::pair(row, part);
    // The press is cleared before pressChanged is emitted, so the repaint draws the button
    // released.
    m_pressed.reset();
    emit pressChanged(index);
    if (!sameAsPressed)
        return true; // pressed on one thing and let go on another: nothing happens
    switch (part) {
    case Part::copyLink:
        emit copyLinkRequested(row);
        break;
    case Part::askWhoShouldWatch:
        // reviewEnabled is asked again at release, since it may have changed after the button was
        // painted.
        if (!m_hooks.reviewEnabled || m_hooks.reviewEnabled())
            emit askWhoShouldWatchRequested(row);
        break;
    case Part::row:
        emit openRequested(row);
        break;
    case Part::none:
        break;
    }
    // Every left press and release that reaches here is reported as handled.
    return true;
}
