/*
 * Picks and composes the margin icon for a line's marker bits. The constructor loads two sets of
 * breakpoint pictures and one set of position pictures into maps keyed by marker bit, each with a
 * null pixmap under key 0. shownBreakpoint and shownPosition each reduce the bits to one winner by
 * a fixed priority, and icon combines the two pictures. show stores the bits and icon on a row,
 * withMarker computes new bits, and marginWidth and setUpMargin size and style the margin widget.
 */
#include "morrow/editor/markericons.h"

#include "morrow/shell/applicationhooks.h"
#include "morrow/viewinterfaces.h"

#include <QFontMetrics>
#include <QImage>
#include <QListWidget>
#include <QPainter>

#include <algorithm>

namespace {

// A breakpoint bit paired with its picture in the first and in the second icon set.
struct BreakpointPictures {
    int bit;
    const char* first;
    const char* second;
};

// Each entry here is loaded by the constructor into both breakpoint icon sets under its bit.
constexpr BreakpointPictures kBreakpoints[] = {
    {BreakpointEnabledMarker, "markerenabledbreak.png", "markerenabledbreak2.png"},
    {BreakpointDisabledMarker, "markerdisabledbreak.png", "markerdisabledbreak2.png"},
    {BreakpointMultipleMarker, "markermultiplebreak.png", "markermultiplebreak2.png"},
    {BreakpointPendingEnabledMarker, "markerpendingenabledbreak.png", "markerpendingenabledbreak2.png"},
    {BreakpointPendingDisabledMarker, "markerpendingdisabledbreak.png", "markerpendingdisabledbreak2.png"},
    {BreakpointPendingRemovedMarker, "markerpendingremovedbreak.png", "markerpendingremovedbreak2.png"},
};

struct PositionPicture {
    int bit;
    const char* name;
};

constexpr PositionPicture kPositions[] = {
    {CurrentLocationMarker, "markercurrent.png"},
    {CursorLineMarker, "markerlookup.png"},
    {AlternateLocationMarker, "markercallstack.png"},
};

// Which picture wins when a line carries several bits.
constexpr int kBreakpointPriority[] = {BreakpointMultipleMarker,        BreakpointEnabledMarker,
                                       BreakpointDisabledMarker,        BreakpointPendingEnabledMarker,
                                       BreakpointPendingDisabledMarker, BreakpointPendingRemovedMarker};
// Alternate location wins over current location, which wins over the cursor line.
constexpr int kPositionPriority[] = {AlternateLocationMarker, CurrentLocationMarker, CursorLineMarker};

}  // namespace

MarkerIcons::MarkerIcons() {
    // Key 0 holds a null pixmap, so looking up "no bit shown" gives an empty picture.
    for (auto& set : breakpointIcons_)
        set.insert(0, QPixmap());
    positionIcons_.insert(0, QPixmap());
    for (const BreakpointPictures& pictures : kBreakpoints) {
        breakpointIcons_[0].insert(pictures.bit, morrow::loadPixmap(QLatin1String(pictures.first)));
        breakpointIcons_[1].insert(pictures.bit, morrow::loadPixmap(QLatin1String(pictures.second)));
    }
    for (const PositionPicture& picture : kPositions)
        positionIcons_.insert(picture.bit, morrow::loadPixmap(QLatin1String(picture.name)));
    // The margin's icon width comes from the enabled-breakpoint picture. If that picture failed to
    // load, iconWidth_ keeps its initial value.
    const QPixmap& enabled = breakpointIcons_[0][BreakpointEnabledMarker];
    if (!enabled.isNull())
        iconWidth_ = enabled.width();
}

// This returns the first bit of kBreakpointPriority present in markers, or 0 if none is. For
// example, Enabled|Multiple shows Multiple.
int MarkerIcons::shownBreakpoint(int markers) {
    for (int bit : kBreakpointPriority)
        if (markers & bit)
            return bit;
    return 0;
}

// Works the same way as shownBreakpoint. For example, CurrentLocation|CursorLine shows
// CurrentLocation, and AlternateLocation beats both.
int MarkerIcons::shownPosition(int markers) {
    for (int bit : kPositionPriority)
        if (markers & bit)
            return bit;
    return 0;
}

// Without a breakpoint, this returns the position picture, which is null if there is no position
// bit. SecondIconSetMarker chooses which breakpoint set is used. If either picture is missing, the
// other one is returned unchanged.
QPixmap MarkerIcons::icon(int markers) const {
    const int breakpoint = shownBreakpoint(markers);
    const QPixmap position = positionIcons_.value(shownPosition(markers));
    if (!breakpoint)
        return position;
    const QPixmap& picture = breakpointIcons_[(markers & SecondIconSetMarker) ? 1 : 0][breakpoint];
    if (position.isNull() || picture.isNull())
        return picture.isNull() ? position : picture;
    // The location drawn first, then the breakpoint behind it: what shows is
    // the location within the breakpoint's outline.
    QImage image(picture.size(), QImage::Format_ARGB32_Premultiplied);
    // The image takes the breakpoint picture's size and starts fully transparent, so pixels
    // covered by neither picture stay clear.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawPixmap(0, 0, position);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationAtop);
    painter.drawPixmap(0, 0, picture);
    painter.end();
    return QPixmap::fromImage(image);
}

// Zero markers give an empty icon rather than the key-0 pixmap.
void MarkerIcons::show(MarkerRow* row, int markers) const {
    row->markers = markers;
    row->setIcon(markers ? QIcon(icon(markers)) : QIcon());
}

// Clearing removes only the given bits and leaves SecondIconSetMarker alone. Setting a breakpoint
// bit also sets or clears SecondIconSetMarker from secondIconSet, while other bits leave it as it
// is. For example, setting Enabled with true and then CurrentLocation with false gives
// Enabled|CurrentLocation|SecondIconSet.
int MarkerIcons::withMarker(int markers, int marker, bool set, bool secondIconSet) {
    if (!set)
        return markers & ~marker;
    markers |= marker;
    if (marker & BreakpointMarkerMask)
        markers = secondIconSet ? markers | SecondIconSetMarker : markers & ~SecondIconSetMarker;
    return markers;
}

// The width is room for digits of the widest digit glyph plus two icon widths, or just the icons
// when digits is 0 or less. For example, 3 digits at 7 px with 16 px icons gives 53.
int MarkerIcons::marginWidth(const QFont& font, int digits) const {
    if (digits <= 0)
        return 2 * iconWidth_;
    const QFontMetrics metrics(font);
    int digit = 0;
    for (char c = '0'; c <= '9'; ++c)
        digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    return digits * digit + 2 * iconWidth_;
}

// The margin never takes focus and shows no frame or scroll bars, so it can only be scrolled from
// the text beside it. Item views also get no selection and scroll per pixel.
void MarkerIcons::setUpMargin(QAbstractScrollArea* margin) {
    margin->setFocusPolicy(Qt::NoFocus);
    margin->setFrameStyle(QFrame::NoFrame);
    margin->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    margin->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (auto* rows = qobject_cast<QAbstractItemView*>(margin)) {
        rows->setSelectionMode(QAbstractItemView::NoSelection);
        rows->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    }
    QPalette palette = margin->palette();
    palette.setBrush(QPalette::Base, QBrush(QColor(QStringLiteral("lightgray"))));
    margin->setPalette(palette);
}
