/*
 * A Qt widget that shows archive intervals as a strip scrolling under a fixed centre cursor, with
 * gap images between intervals. The constructor loads every skin image by style prefix, along with
 * fonts, two time-format locales and the navigation buttons. Positions are pixel offsets along the
 * whole strip. They are turned into times and back by the timeline helpers, using the current
 * Scale and the widths of the four gap images. Mouse drags change the position directly. A release
 * either picks a time or starts moveAnimation, whose end reports the time under the cursor. Wheel
 * steps animate the zoom instead.
 */
#include "widgets/QTimeLineControl.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGraphicsProxyWidget>
#include <QMouseEvent>
#include <QWheelEvent>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sstream>

#include "config/ResourcePaths.h"
#include "widgets/QCustomButton.h"
#include "base/PtimeConversion.h"

namespace {

// The timer starts on the first call, so times count in milliseconds from then and never go
// backward.
int64_t MonotonicMilliseconds() {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// A missing file yields a null image rather than an error.
QImage LoadTimeLineImage(const std::string& prefix, const QString& name) {
    return QImage(TimeLineImagePath(prefix, name));
}

// Streams imbued with this locale print posix times in the given format.
std::locale TimeLocale(const QString& format) {
    // The locale owns the facet.
    return std::locale(std::locale(), new boost::posix_time::wtime_facet(format.toStdWString().c_str()));
}

// PreferAntialias asks for smoothed glyphs. The tests' 100-per-channel tolerance allows for that.
QFont SkinFont(int points) {
    QFont font("Verdana", points, QFont::Normal);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace

// The file name is prefix, underscore, name and ".png". For example, "United" and "hole_sec" give
// "United_hole_sec.png" under the resource path.
QString TimeLineImagePath(const std::string& skinPrefix, const QString& name) {
    return ResourcePath(ApplicationDirectory(), QString("%1_%2.png").arg(QString::fromStdString(skinPrefix), name));
}

// The velocity tracker reads the time through this->clock, so a clock passed in also times the
// drag samples. An empty clock falls back to the monotonic one.
QTimeLineControl::QTimeLineControl(const TextStyleRecord& style, Clock clock)
    : style(style),
      fonts{SkinFont(11), SkinFont(10), SkinFont(7)},
      clock(clock ? std::move(clock) : Clock(MonotonicMilliseconds)),
      tracker([this] { return this->clock(); }),
      tickLocale(TimeLocale(style.tickFormat)),
      edgeLocale(TimeLocale(style.edgeFormat)),
      intervals(std::make_shared<utils::TimeConverter>()) {
    const std::string& prefix = style.skinPrefix;
    background = LoadTimeLineImage(prefix, "VideoTimeLineBack");
    centreMarker = LoadTimeLineImage(prefix, "VideoTimeLineCenterMarker");
    delimiterOverlay = LoadTimeLineImage(prefix, "VideoTimeLineBack_Panel_Delimiter");
    // Unframed styles leave the frame images null. StripRect only reads them when the style is
    // framed.
    if (style.framed) {
        const char* names[] = {"Background_Left", "Background_Center", "Background_Right", "Shadow_Left",
                               "Shadow_Right"};
        // The names' order fixes the indices: 0 is the left piece and 1 the centre piece, which
        // StripRect measures.
        for (std::size_t i = 0; i < frameImages.size(); ++i) frameImages[i] = LoadTimeLineImage(prefix, names[i]);
    }
    bandImage = LoadTimeLineImage(prefix, "archiveVideoTimeLine");
    const char* gaps[] = {"hole_sec", "hole_min", "hole_hour", "hole_day"};
    // Gap images are indexed seconds, minutes, hours, days, the order GapWidths and GapAfter use.
    for (std::size_t i = 0; i < gapImages.size(); ++i) gapImages[i] = LoadTimeLineImage(prefix, gaps[i]);
    const char* ticks[] = {"riska_small", "riska_medium", "riska_big"};
    for (std::size_t i = 0; i < tickImages.size(); ++i) tickImages[i] = LoadTimeLineImage(prefix, ticks[i]);
    selectionImage = LoadTimeLineImage(prefix, "select_bar_blue");

    const QString left = QString::fromStdString(prefix + "_rewind_left");
    const QString right = QString::fromStdString(prefix + "_rewind_right");
    rewindLeft = new QCustomButton(left, this);
    rewindLeft->setObjectName(left);
    rewindRight = new QCustomButton(right, this);
    rewindRight->setObjectName(right);
    // The buttons react on press, not on release.
    connect(rewindLeft, &QPushButton::pressed, this, &QTimeLineControl::goBegin);
    connect(rewindRight, &QPushButton::pressed, this, &QTimeLineControl::goEnd);
    // resizeEvent only places the jump buttons when both exist.
    if (style.navigationButtons) {
        jumpBackward = new QCustomButton("holeBWD_btn", this);
        jumpBackward->setObjectName("holeBWD_btn");
        jumpForward = new QCustomButton("holeFWD_btn", this);
        jumpForward->setObjectName("holeFWD_btn");
        connect(jumpBackward, &QPushButton::pressed, this, &QTimeLineControl::prevInterval);
        connect(jumpForward, &QPushButton::pressed, this, &QTimeLineControl::nextInterval);
    }

    setAttribute(Qt::WA_NoSystemBackground);
    // Fixing the height to the background image keeps every layout rectangle in step with the
    // skin.
    setMinimumHeight(background.height());
    setMaximumHeight(background.height());

    // The animations write the widget through properties found by name.
    moveAnimation.setTargetObject(this);
    moveAnimation.setPropertyName("moveAnimationPos");
    moveAnimation.setDuration(1000);
    moveAnimation.setEasingCurve(QEasingCurve::OutCubic);
    // Only the move animation reports its end. Zoom animations need no follow-up.
    connect(&moveAnimation, &QAbstractAnimation::finished, this, &QTimeLineControl::moveAnimationFinished);
    zoomAnimation.setTargetObject(this);
    zoomAnimation.setPropertyName("zoomAnimationPos");
    zoomAnimation.setDuration(500);
    zoomAnimation.setEasingCurve(QEasingCurve::OutCubic);

    // An empty converter and a zero range leave the line with nothing to show until SetIntervals.
    ClearIntervals();
    selectionBegin = 0;
    selectionEnd = 0;
    update();
}

// Both animations are stopped before the widget goes away, so neither writes its properties
// afterward.
QTimeLineControl::~QTimeLineControl() {
    moveAnimation.stop();
    zoomAnimation.stop();
    if (QGraphicsProxyWidget* proxy = graphicsProxyWidget()) proxy->setWidget(nullptr);
}

// A null list leaves the fresh empty converter in place. The range runs from the first period's
// start to the last one's end. Zoom is reset through ClampZoom while the position is left as it
// was.
void QTimeLineControl::SetIntervals(const std::shared_ptr<utils::TimeConverter>& list) {
    ClearIntervals();
    if (list) intervals = list;
    const utils::IntervalList& archive = intervals->GetArchivePeriods();
    if (!archive.empty()) {
        rangeBegin = archive.front().start;
        rangeEnd = utils::IntervalEnd(archive.back());
    }
    zoom = ClampZoom(1.0);
    update();
}

void QTimeLineControl::ClearIntervals() {
    intervals = std::make_shared<utils::TimeConverter>();
    rangeBegin = 0;
    rangeEnd = 0;
    update();
}

void QTimeLineControl::SetPosition(int64_t time) {
    // Outside updates are ignored while the user drags, and when there is nothing to map the time
    // onto.
    if (dragging) return;
    if (intervals->GetArchivePeriods().empty() && intervals->GetContinuousPeriods().empty()) return;
    SetScrollPosition(TimeToPosition(time));
}

void QTimeLineControl::SetCutSelectionMode(playback::ECutSelectionMode mode) {
    cutMode = mode;
}

void QTimeLineControl::SetSelectionBegin(int64_t time) {
    // Setting an unchanged value skips the repaint.
    if (time == selectionBegin) return;
    selectionBegin = time;
    update();
}

void QTimeLineControl::SetSelectionEnd(int64_t time) {
    if (time == selectionEnd) return;
    selectionEnd = time;
    update();
}

void QTimeLineControl::ClearSelection() {
    selectionBegin = 0;
    selectionEnd = 0;
    update();
}

QRect QTimeLineControl::StripRect() const {
    // The framed strip keeps a 115 px margin on each side, widened by the left frame piece, and is
    // centred vertically on the centre piece. With width 1900 and a 20 px left piece it spans x =
    // 95 to 1804, centred at 950.
    if (!style.framed) return rect();
    const int left = frameImages[0].width();
    const int gap = (height() - frameImages[1].height()) / 2;
    return QRect(115 - left, gap, width() - 230 + 2 * left, height() - 2 * gap);
}

timeline::GapWidths QTimeLineControl::GapImageWidths() const {
    return {gapImages[0].width(), gapImages[1].width(), gapImages[2].width(), gapImages[3].width()};
}

int64_t QTimeLineControl::PositionToTime(double x) const {
    return timeline::PositionToTime(x, intervals->GetArchivePeriods(), Scale(), GapImageWidths());
}

double QTimeLineControl::TimeToPosition(int64_t t) const {
    return timeline::TimeToPosition(t, intervals->GetArchivePeriods(), Scale(), GapImageWidths());
}

const QImage& QTimeLineControl::GapImage(std::size_t interval) const {
    // GapAfter picks which of the four gap images follows the given interval.
    return gapImages[timeline::GapAfter(intervals->GetArchivePeriods(), interval)];
}

double QTimeLineControl::ClampZoom(double z) const {
    return timeline::ClampZoom(z, StripRect().width(), intervals->GetContinuousPeriods());
}

// The time under the cursor is read at the old zoom and scrolled back to at the new one, so
// zooming keeps that time fixed.
void QTimeLineControl::SetZoom(double z) {
    const int64_t t = PositionToTime(position);
    zoom = z;
    SetScrollPosition(TimeToPosition(t));
    update();
}

void QTimeLineControl::SetScrollPosition(double x) {
    // A repeated position returns at once, without any cut-selection work.
    if (x == position) return;
    position = x;
    // In cut mode the moving edge follows the time under the cursor. When it passes the fixed
    // edge, the two swap, the mode switches sides, and the fixed edge is reported. For example,
    // with mode Begin, end at 5000 and the cursor at 6000, the selection becomes 5000 to 6000 and
    // the mode becomes End.
    if (cutMode != playback::CutSelectionNone) {
        const int64_t t = PositionToTime(x);
        int64_t begin = cutMode == playback::CutSelectionBegin ? t : selectionBegin;
        int64_t end = cutMode == playback::CutSelectionBegin ? selectionEnd : t;
        if (end < begin) {
            std::swap(begin, end);
            const int64_t fixedEdge = cutMode == playback::CutSelectionBegin ? selectionEnd : selectionBegin;
            const playback::ECutSelectionMode swapped =
                cutMode == playback::CutSelectionBegin ? playback::CutSelectionEnd : playback::CutSelectionBegin;
            SetCutSelectionMode(swapped);
            CutSelectionChanged(swapped, fixedEdge);
        }
        SetSelectionBegin(begin);
        SetSelectionEnd(end);
    }
    update();
}

void QTimeLineControl::SetDraggedPosition(double x) {
    const int64_t t = PositionToTime(x);
    // PositionDragged fires only for times inside a non-empty range, but the strip scrolls in any
    // case.
    if (!intervals->GetArchivePeriods().empty() && rangeBegin <= t && t <= rangeEnd) PositionDragged(t);
    SetScrollPosition(x);
}

void QTimeLineControl::AnimateTo(double x) {
    const double first = TimeToPosition(rangeBegin);
    const double last = TimeToPosition(rangeEnd);
    // The target is clamped to the positions of the range's first and last times.
    x = std::max(first, std::min(x, last));
    moveAnimation.stop();
    moveAnimation.setStartValue(position);
    moveAnimation.setEndValue(x);
    moveAnimation.start();
}

void QTimeLineControl::AnimateZoom(double z) {
    zoomAnimation.stop();
    zoomAnimation.setStartValue(zoom);
    zoomAnimation.setEndValue(z);
    zoomAnimation.start();
}

void QTimeLineControl::moveAnimationFinished() {
    // Dragging stays set through a fling and is cleared only here.
    dragging = false;
    // An empty time line has no time to choose.
    if (!intervals->GetArchivePeriods().empty()) TimeSelected(PositionToTime(position));
}

void QTimeLineControl::StopMoving() {
    if (moveAnimation.state() == QAbstractAnimation::Stopped) return;
    // A stopped animation does not report its end.
    moveAnimation.stop();
    moveAnimationFinished();
}

void QTimeLineControl::nextInterval() {
    const utils::IntervalList& archive = intervals->GetArchivePeriods();
    if (archive.empty()) return;
    const int64_t t = PositionToTime(position);
    // The cursor jumps to the first end after t among interval k and the one after it. The clamp
    // keeps both indices inside the list, and if neither ends later nothing happens.
    const int64_t k = utils::FindIntervalIndex(t, archive);
    const int64_t last = static_cast<int64_t>(archive.size()) - 1;
    for (int64_t j : {k, k + 1}) {
        const int64_t end = utils::IntervalEnd(archive[std::clamp<int64_t>(j, 0, last)]);
        if (t < end) {
            TimeSelected(end);
            return;
        }
    }
}

void QTimeLineControl::prevInterval() {
    const utils::IntervalList& archive = intervals->GetArchivePeriods();
    if (archive.empty()) return;
    const int64_t t = PositionToTime(position);
    const int64_t k = utils::FindIntervalIndex(t, archive);
    const int64_t last = static_cast<int64_t>(archive.size()) - 1;
    // This mirrors nextInterval: the cursor jumps to the last start before t among interval k and
    // the one before it.
    for (int64_t j : {k, k - 1}) {
        const int64_t start = archive[std::clamp<int64_t>(j, 0, last)].start;
        if (t > start) {
            TimeSelected(start);
            return;
        }
    }
}

void QTimeLineControl::goBegin() {
    AnimateTo(TimeToPosition(rangeBegin));
}

void QTimeLineControl::goEnd() {
    AnimateTo(TimeToPosition(rangeEnd));
}

void QTimeLineControl::mousePressEvent(QMouseEvent* event) {
    const QRect strip = StripRect();
    // Presses outside the strip are accepted but start no drag.
    if (strip.contains(event->pos())) {
        moveAnimation.stop();
        dragging = true;
        pressActive = true;
        pressOffset = event->pos() - strip.topLeft();
        pressPosition = position;
        lastMoveTime.reset();
        tracker.Start(event->pos());
    }
    event->accept();
}

void QTimeLineControl::mouseMoveEvent(QMouseEvent* event) {
    if (dragging && pressActive) {
        const QRect strip = StripRect();
        // Moving the mouse 50 px right lowers the position by 50, so the strip follows the
        // pointer.
        const double x = pressOffset.x() + strip.left() - event->pos().x() + pressPosition;
        const int64_t t = PositionToTime(x);
        if (!intervals->GetArchivePeriods().empty() && rangeBegin <= t && t <= rangeEnd) PositionDragged(t);
        SetScrollPosition(x);
        lastMoveTime = clock();
        tracker.AddSample(event->pos());
    }
    QWidget::mouseMoveEvent(event);
}

void QTimeLineControl::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!dragging || !pressActive) return;
    pressActive = false;
    const QRect strip = StripRect();
    const int d = event->pos().x() - strip.left();
    // A release at the press column counts as a click and scrolls the clicked point to the strip's
    // centre. For example, on a 1600 px strip at 0, a click at 1000 adds 200 to the position.
    if (d == pressOffset.x()) {
        AnimateTo(position + d - strip.width() / 2);
        return;
    }
    // After no move, or a pause of at least restThreshold, a time strictly inside the range is
    // picked directly. Otherwise the strip flings by half the tracked velocity and keeps dragging
    // set until the animation ends.
    const bool rested = !lastMoveTime || clock() - *lastMoveTime >= restThreshold;
    const int64_t t = PositionToTime(position);
    if (rested && rangeBegin < t && t < rangeEnd) {
        dragging = false;
        TimeSelected(t);
        return;
    }
    AnimateTo(position - tracker.Velocity().x() * 0.5);
}

void QTimeLineControl::wheelEvent(QWheelEvent* event) {
    // Wheel turns are swallowed during a drag so zoom cannot change under it.
    if (dragging) {
        event->accept();
        return;
    }
    if (StripRect().contains(event->position().toPoint()))
        AnimateZoom(ClampZoom(zoom * (event->angleDelta().y() > 0 ? 2.0 : 0.5)));
    QWidget::wheelEvent(event);
}

void QTimeLineControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (jumpBackward && jumpForward) {
        // The jump buttons sit 5 px from the widget's edges and are centred on the background's
        // height. The rewind buttons sit at the strip's top corners.
        jumpBackward->move(5, (background.height() - jumpBackward->height()) / 2);
        jumpForward->move(width() - jumpForward->width() - 5, (background.height() - jumpForward->height()) / 2);
    }
    const QRect strip = StripRect();
    rewindLeft->move(strip.topLeft());
    rewindRight->move(strip.left() + strip.width() - rewindRight->width(), strip.top());
}

QString QTimeLineControl::FormatTime(int64_t time, const std::locale& locale, const QFont& font, QSize* size) const {
    std::wostringstream stream;
    stream.imbue(locale);
    // The time is shifted by the converter's zone offset before printing. An offset of -3600
    // prints an hour earlier.
    stream << utils::ShiftPtime(utils::PtimeFromMilliseconds(time), intervals->GetTimeZoneOffset());
    const QString text = QString::fromStdWString(stream.str());
    if (size) *size = QFontMetrics(font).size(Qt::TextSingleLine, text);
    return text;
}

QString QTimeLineControl::FormatDuration(int64_t milliseconds, QSize* size) const {
    const QString text = QString::fromStdString(timeline::FormatDurationText(milliseconds));
    // Durations are measured with fonts[0], the 11 point font.
    if (size) *size = QFontMetrics(fonts[0]).size(Qt::TextSingleLine, text);
    return text;
}
