// Screenshots of both time line styles (saved beside the test program),
// checked by the shipped skin's colours in the regions the layout gives and
// by text present in the label rectangles.

#include <QDateTime>
#include <QSet>

#include "TimeLineFixture.h"

namespace {

using namespace timeline_test;

// Every skin image is one flat colour (the last test checks this), so pixel (0, 0) gives the
// colour of the whole part.
QColor SkinColour(const QString& name) {
    return LoadImageResource(GAVEX_SKIN_ROOT, name).pixelColor(0, 0);
}
// The layout takes its sizes from the shipped images, so the expected rectangles here are built
// from the same widths and heights.
int SkinWidth(const QString& name) {
    return LoadImageResource(GAVEX_SKIN_ROOT, name).width();
}
int SkinHeight(const QString& name) {
    return LoadImageResource(GAVEX_SKIN_ROOT, name).height();
}

// The image is converted to RGB32 so that every pixel read below has the same layout. A failed
// save is reported, but the test still goes on with the grabbed image.
QImage Screenshot(QWidget& widget, const QString& name) {
    const QImage shot = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString dir = QString(GAVEX_TEST_BINARY_DIR) + "/timeline-screenshots";
    // mkpath creates the folder if it is missing, so the save can succeed on a fresh build tree.
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + "/" + name + ".png", "PNG"));
    return shot;
}

// Share of the rectangle's pixels in exactly that colour (alpha ignored).
double Share(const QImage& shot, const QRect& rect, const QColor& colour) {
    // Rectangles that reach past the image only count their visible pixels. A rectangle wholly
    // outside returns 0 instead of dividing by zero.
    const QRect r = rect.intersected(shot.rect());
    if (r.isEmpty()) return 0;
    int hits = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) hits += (shot.pixel(x, y) & 0xffffff) == (colour.rgb() & 0xffffff);
    // QRect width and height count whole pixels, so a 300 by 10 rectangle divides by 3000.
    return double(hits) / (r.width() * r.height());
}

// Pixels of text in that colour: antialiased glyphs come within 100 of it
// on every channel. The tick marks' own colours do not count.
int Count(const QImage& shot, const QRectF& rect, const QColor& colour) {
    // toAlignedRect rounds the float rectangle outward, so partly covered pixels at its edges are
    // scanned too.
    const QRect r = rect.toAlignedRect().intersected(shot.rect());
    QList<QRgb> ticks;
    for (const char* tick : {"United_riska_small", "United_riska_medium", "United_riska_big"})
        ticks << (SkinColour(tick).rgb() & 0xffffff);
    int hits = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            // For white, a glyph edge pixel of (170, 170, 170) counts because it is 85 off on each
            // channel, while (150, 150, 150) does not.
            hits += std::abs(qRed(p) - colour.red()) < 100 && std::abs(qGreen(p) - colour.green()) < 100 &&
                    std::abs(qBlue(p) - colour.blue()) < 100 && !ticks.contains(p & 0xffffff);
        }
    return hits;
}

// Where the bands of FiveIntervals lie at 300 px each, the first at `left`.
std::vector<double> BandLefts(double left, const QString& style) {
    // Each later band starts 300 px plus the width of the gap image before it. For example, with
    // gaps 10 px wide and left 100, the lefts are 100, 410, 720, 1030 and 1340. The gap order
    // matches kGapNames and the order the tests expect between FiveIntervals' bands.
    std::vector<double> lefts = {left};
    for (const char* gap : {"hole_sec", "hole_min", "hole_hour", "hole_day"})
        lefts.push_back(lefts.back() + 300 + SkinWidth(style + "_" + gap));
    return lefts;
}

// The same order as BandLefts, so gap i sits between band i and band i + 1.
const char* const kGapNames[] = {"hole_sec", "hole_min", "hole_hour", "hole_day"};

TEST_F(TimeLineTest, UnitedShowsBandsGapsLabelsSelectionAndDurations) {
    auto line = United(1800);
    line->SetIntervals(FiveIntervals());
    const auto list = line->Intervals().GetArchivePeriods();
    line->SetZoom(0.5);                  // 3 s = 300 px
    line->SetScrollPosition(900 - 100);  // the first band starts 100 px in
    // At 100 px per second, 1500 ms is 150 px, which puts the selection between the middles of
    // bands 3 and 4.
    line->SetSelectionBegin(list[3].start + 1500);
    line->SetSelectionEnd(list[4].start + 1500);
    const QImage shot = Screenshot(*line, "united");
    // The later rectangles all assume a strip 1800 by 40 px, so the test stops if the size
    // differs.
    ASSERT_EQ(shot.size(), QSize(1800, 40));

    const std::vector<double> lefts = BandLefts(100, "United");
    const int bandHeight = SkinHeight("United_archiveVideoTimeLine");
    // The band is centred in the 40 px height and moved 2 px down. A 20 px band would start at row
    // 12.
    const int bandTop = 2 + (40 - bandHeight) / 2;
    const QColor band = SkinColour("United_archiveVideoTimeLine");
    // The threshold is only one half because ticks and labels painted over the band cover part of
    // it.
    for (int i = 0; i < 5; ++i) EXPECT_GT(Share(shot, QRect(int(lefts[i]), bandTop, 300, bandHeight), band), 0.5) << i;
    for (int i = 0; i < 4; ++i) {
        const QString gap = QString("United_") + kGapNames[i];
        // Every gap is expected at the vertical offset of the seconds gap, and 0.75 leaves room
        // for ticks and labels over it.
        const QRect rect(int(lefts[i]) + 300, (40 - SkinHeight("United_hole_sec")) / 2 + 2, SkinWidth(gap),
                         SkinHeight(gap));
        EXPECT_GE(Share(shot, rect, SkinColour(gap)), 0.75) << kGapNames[i];
        // The next band starts right after the gap.
        EXPECT_EQ(Share(shot, QRect(rect.right() + 1, bandTop + bandHeight - 1, 1, 1), band), 1.0) << i;
    }
    // Columns 80 to 97 lie left of the first band at 100, where only the background shows.
    EXPECT_EQ(Share(shot, QRect(80, 0, 18, 40), SkinColour("United_VideoTimeLineBack")), 1.0);
    // A 3 px marker centred in 1800 px covers columns 898 to 900.
    EXPECT_EQ(Share(shot, QRect((1800 - 3) / 2, 0, 3, 40), SkinColour("United_VideoTimeLineCenterMarker")), 1.0);

    // The selection bar along the strip's top, from band 3's middle to band 4's.
    const QColor bar = SkinColour("United_select_bar_blue");
    // The width is 300 px plus the gap between bands 3 and 4, so the bar spans the gap as well.
    const QRect selection(int(lefts[3]) + 150, 0, int(lefts[4] - lefts[3]), SkinHeight("United_select_bar_blue"));
    EXPECT_EQ(Share(shot, selection, bar), 1.0);
    // The same width just left of the selection must hold no bar pixel, so the bar starts where
    // the selection does.
    EXPECT_EQ(Share(shot, selection.translated(-selection.width(), 0), bar), 0.0);

    // Edge labels: the times on both sides of every gap, white in the band.
    const QColor white(255, 255, 255);
    // Band 0 has no label on its start side and band 4 none on its end side. Each label sits 4 px
    // inside the band next to the gap and is centred vertically. Three white pixels are enough to
    // show text was drawn without depending on the font's exact shape.
    for (int i = 0; i < 5; ++i) {
        QSize size;
        if (i > 0) {
            const QString text = line->FormatTime(list[i].start, line->EdgeLocale(), line->EdgeFont(), &size);
            const QRectF rect(lefts[i] + 4, bandTop + (bandHeight - size.height()) / 2.0, size.width(), size.height());
            EXPECT_GE(Count(shot, rect, white), 3) << text.toStdString();
        }
        if (i < 4) {
            const QString text =
                line->FormatTime(utils::IntervalEnd(list[i]), line->EdgeLocale(), line->EdgeFont(), &size);
            const QRectF rect(lefts[i] + 300 - size.width() - 4, bandTop + (bandHeight - size.height()) / 2.0,
                              size.width(), size.height());
            EXPECT_GE(Count(shot, rect, white), 3) << text.toStdString();
        }
    }
    // Labels give local times (11:01:03 and 11:00:01 in Berlin).
    const auto local = [](int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString("hh:mm:ss"); };
    EXPECT_EQ(line->FormatTime(list[1].start, line->EdgeLocale(), line->EdgeFont()), local(list[1].start));
    // A tick label above band 0, one second in; the tick format adds fractions.
    QSize tickSize;
    // The size of the whole-second label places the tick rectangle below.
    EXPECT_EQ(line->FormatTime(kStart + 1000, line->TickLocale(), line->TickFont(), &tickSize), local(kStart + 1000));
    // Whole seconds print no fraction, while 250 ms prints as six fraction digits.
    EXPECT_EQ(line->FormatTime(kStart + 1250, line->TickLocale(), line->TickFont()), local(kStart + 1000) + ".250000");
    // One second is 100 px at this zoom. The label is centred on that tick and vertically in the
    // space above the band.
    const QRectF tick(lefts[0] + 100 - tickSize.width() / 2.0, (bandTop - tickSize.height()) / 2.0, tickSize.width(),
                      tickSize.height());
    EXPECT_GE(Count(shot, tick, white), 3);
    // No label text before the first tick.
    EXPECT_EQ(Count(shot, QRectF(lefts[0] + 2, 0, 60, bandTop), white), 0);

    // Durations: 7.78 s elapsed of 15 s, in grey at the bottom corners.
    QSize left, right;
    // The elapsed text drops the fraction: 7780 ms prints as 7 seconds. The 7220 ms remaining is
    // measured only for the right corner's size.
    EXPECT_EQ(line->FormatDuration(7780, &left), "00:00:07");
    line->FormatDuration(7220, &right);
    const QColor grey(173, 173, 173);
    // Durations sit 4 px in from the side and 2 px above the bottom edge.
    EXPECT_GE(Count(shot, QRectF(4, 40 - left.height() - 2, left.width(), left.height()), grey), 3);
    EXPECT_GE(
        Count(shot, QRectF(1800 - 4 - right.width(), 40 - right.height() - 2, right.width(), right.height()), grey), 3);
    // A grey-free patch beside the centre shows the durations stay in the corners.
    EXPECT_EQ(Count(shot, QRectF(900 - 40, 20, 30, 20), grey), 0);
}

TEST_F(TimeLineTest, SelectedShowsTheFrameAndLabelsBelowTheBands) {
    auto line = Selected(1900);
    line->SetIntervals(FiveIntervals());
    const auto list = line->Intervals().GetArchivePeriods();
    line->SetZoom(0.5);
    // The strip is narrower than the widget in the framed style. Its centre, where the cursor
    // stands, is still at 950.
    const QRect strip = line->StripRect();
    // The expected lefts take the first band to lie at the cursor column minus the scroll
    // position. Here that is 950 - 750 = 200, matching BandLefts(200, ...).
    line->SetScrollPosition(strip.left() + strip.width() / 2 - 200);
    line->SetSelectionBegin(list[3].start + 1500);
    line->SetSelectionEnd(list[4].start + 1500);
    const QImage shot = Screenshot(*line, "selected");
    ASSERT_EQ(shot.size(), QSize(1900, 90));

    const std::vector<double> lefts = BandLefts(200, "Selected");
    const int bandHeight = SkinHeight("Selected_archiveVideoTimeLine");
    const int holeHeight = SkinHeight("Selected_hole_sec");
    // The frame check above the gaps needs gapTop above bandTop. That holds only while gaps are
    // taller than bands, both being centred in the strip.
    ASSERT_LT(bandHeight, holeHeight);
    const int bandTop = strip.top() + (strip.height() - bandHeight) / 2;
    const int gapTop = strip.top() + (strip.height() - holeHeight) / 2;
    for (int i = 0; i < 5; ++i)
        EXPECT_GT(
            Share(shot, QRect(int(lefts[i]), bandTop, 300, bandHeight), SkinColour("Selected_archiveVideoTimeLine")),
            0.5)
            << i;
    const QColor frame = SkinColour("Selected_Background_Center");
    for (int i = 0; i < 4; ++i) {
        const QString gap = QString("Selected_") + kGapNames[i];
        const QRect rect(int(lefts[i]) + 300, gapTop, SkinWidth(gap), holeHeight);
        EXPECT_GE(Share(shot, rect, SkinColour(gap)), 0.75) << kGapNames[i];
        if (i < 2) {  // the frame shows above the gap, outside the tick clip
            EXPECT_EQ(Share(shot, QRect(rect.left(), strip.top(), rect.width(), gapTop - strip.top()), frame), 1.0)
                << i;
        }
    }
    // Outside the strip: the panel background, and the jump buttons.
    EXPECT_EQ(Share(shot, QRect(40, 0, 50, 90), SkinColour("Selected_VideoTimeLineBack")), 1.0);
    EXPECT_EQ(Share(shot, QRect((1900 - 3) / 2, strip.top(), 3, strip.height()),
                    SkinColour("Selected_VideoTimeLineCenterMarker")),
              1.0);
    // The framed style's bar is checked as 4 px tall at the strip's top edge.
    const QRect selection(int(lefts[3]) + 150, strip.top(), int(lefts[4] - lefts[3]), 4);
    EXPECT_EQ(Share(shot, selection, SkinColour("Selected_select_bar_blue")), 1.0);

    // Edge labels in black, centred below the band.
    const QColor black(0, 0, 0);
    // Edge labels are centred in the part of the strip between the band's bottom and the strip's
    // bottom.
    const double below = bandTop + bandHeight;
    const double bottom = strip.top() + strip.height();
    // Only the start labels of bands 1 to 4 are checked in this style.
    for (int i = 1; i < 5; ++i) {
        QSize size;
        line->FormatTime(list[i].start, line->EdgeLocale(), line->EdgeFont(), &size);
        const QRectF rect(lefts[i] + 4, below + (bottom - below - size.height()) / 2, size.width(), size.height());
        EXPECT_GE(Count(shot, rect, black), 3) << i;
    }
    // No durations in this style.
    EXPECT_EQ(Share(shot, QRect(0, 60, 100, 30), QColor(173, 173, 173)), 0.0);
}

TEST_F(TimeLineTest, EdgeLabelsOnlyInBandsThatHoldBothApart) {
    auto line = United(1600);
    auto converter = std::make_shared<utils::TimeConverter>();
    // 300, 100, 50 and 300 px at zoom 0.5, second gaps between them.
    int64_t start = kStart;
    for (int64_t length : {3000, 1000, 500, 3000}) {
        converter->ArchivePeriods().push_back({start, length});
        // A 30 s pause follows each period, and the next one starts after it.
        start += length + 30000;
    }
    // The continuous periods are rebuilt after the archive periods are filled, as in every test
    // that builds a converter by hand.
    converter->RebuildContinuous();
    line->SetIntervals(converter);
    line->SetZoom(0.5);
    // The cursor is at 800, so a scroll position of 700 puts the first band at x = 100.
    line->SetScrollPosition(800 - 100);
    // Reversed, and empty: no bar either way.
    line->SetSelectionBegin(kStart + 2000);
    line->SetSelectionEnd(kStart + 1000);
    const QImage shot = Screenshot(*line, "edge-labels");

    QSize label;
    line->FormatTime(kStart, line->EdgeLocale(), line->EdgeFont(), &label);
    // Two labels with a 4 px inset each need 2w + 8 px. Once that exceeds 100, the 100 px band
    // cannot hold both, so expecting no labels there is meaningful.
    ASSERT_GT(label.width() * 2 + 8, 100);  // two labels cannot share the 100 px band
    const int gap = SkinWidth("United_hole_sec");
    const int bandHeight = SkinHeight("United_archiveVideoTimeLine");
    const int bandTop = 2 + (40 - bandHeight) / 2;
    // The bands follow one another with a seconds gap between each pair: 100, then 100 + 300 +
    // gap, then 100 more plus a gap, then 50 more plus a gap. The scanned height goes 3 px beyond
    // the band on both sides, to catch labels that spill over.
    const struct {
        double left;
        int width;
        bool labels;
    } bands[] = {
        {100, 300, true}, {400.0 + gap, 100, false}, {500.0 + 2 * gap, 50, false}, {550.0 + 3 * gap, 300, true}};
    for (const auto& b : bands)
        EXPECT_EQ(Count(shot, QRectF(b.left, bandTop - 3, b.width, bandHeight + 6), QColor(255, 255, 255)) > 0,
                  b.labels)
            << b.width;
    // No pixel anywhere carries the bar colour, so neither selection order draws a bar.
    EXPECT_EQ(Share(shot, shot.rect(), SkinColour("United_select_bar_blue")), 0.0);
}

TEST_F(TimeLineTest, BigTicksStandOneMajorStepApart) {
    auto line = United(1600);
    auto converter = std::make_shared<utils::TimeConverter>();
    // One hour-long period keeps ticks running across the whole strip at every zoom below.
    converter->ArchivePeriods() = {{kStart, 3600000}};
    converter->RebuildContinuous();
    line->SetIntervals(converter);
    const QImage big = LoadImageResource(GAVEX_SKIN_ROOT, "United_riska_big");
    const QImage band = LoadImageResource(GAVEX_SKIN_ROOT, "United_archiveVideoTimeLine");
    // The row just below the band: only the big ticks reach it.
    const int row = 2 + (40 - band.height()) / 2 + band.height();
    // The big tick must reach below the band for that row to show it.
    ASSERT_LT(row, (40 - big.height()) / 2 + big.height());
    const struct {
        double zoom;
        int64_t step;
        int pixels;
    } cases[] = {{1.5, 1000, 300}, {0.0625, 16000, 200}, {0.25, 4000, 200}, {0.3, 3000, 180}};
    for (const auto& c : cases) {
        line->SetZoom(c.zoom);
        // Big ticks stand at whole steps after the first whole second; the
        // cursor (which hides what lies under it) half a step after one.
        line->SetPosition(kStart + 1000 + 100 * c.step + c.step / 2);
        const QImage shot = line->grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::vector<int> starts;
        // A pixel in the big tick's colour whose left neighbour is not marks the left edge of a
        // tick.
        for (int x = 100; x < 1500; ++x)
            if (shot.pixel(x, row) == big.pixel(0, 0) && shot.pixel(x - 1, row) != big.pixel(0, 0)) starts.push_back(x);
        ASSERT_GE(starts.size(), 4u) << c.zoom;
        // One pixel of slack allows for rounding of fractional tick positions.
        for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_NEAR(starts[i] - starts[i - 1], c.pixels, 1) << c.zoom;
        const int cursor = 800;
        // Some tick edge lies one pixel before the point half a spacing left of the cursor, give
        // or take a pixel.
        EXPECT_NE(std::find_if(starts.begin(), starts.end(),
                               [&](int x) { return std::abs(x + 1 - (cursor - c.pixels / 2)) <= 1; }),
                  starts.end())
            << c.zoom;
    }
}

TEST_F(TimeLineTest, ALabelBefore1970Paints) {
    auto line = United(1800);
    auto converter = std::make_shared<utils::TimeConverter>();
    // 1969-12-31 19:59:59.500 UTC, 20:59:59.5 in Berlin.
    const int64_t start = -4 * 3600000 - 500;
    converter->ArchivePeriods() = {{start, 10000}};
    converter->RebuildContinuous();
    line->SetIntervals(converter);
    line->SetZoom(1.0);
    line->SetPosition(start + 2000);  // the band starts 400 px left of the cursor at 900
    QSize size;
    // start + 500 falls on a whole second in the local zone, so the tick label has no fraction.
    EXPECT_EQ(line->FormatTime(start + 500, line->TickLocale(), line->TickFont(), &size), "21:00:00");
    const QImage shot = Screenshot(*line, "before1970");
    const int bandTop = 2 + (40 - SkinHeight("United_archiveVideoTimeLine")) / 2;
    // At zoom 1.0 there are 0.2 px per ms, so 500 ms after the band start at 500 puts the tick at
    // x = 600.
    const QRectF tick(500 + 100 - size.width() / 2.0, (bandTop - size.height()) / 2.0, size.width(), size.height());
    EXPECT_GE(Count(shot, tick, QColor(255, 255, 255)), 3);

    // An explicit offset shifts the labels instead of the local zone.
    converter->SetTimeZoneOffset(-3600);
    // The offset is in seconds. The same instant, 20:00:00 UTC, moved back 3600 s prints 19:00:00.
    EXPECT_EQ(line->FormatTime(start + 500, line->TickLocale(), line->TickFont()), "19:00:00");
}

TEST_F(TimeLineTest, ThreeMonthsAtTheClosestZoomPaintTheBandUnderTheCursor) {
    auto line = United(1600);
    auto converter = std::make_shared<utils::TimeConverter>();
    // A 90-day period, a 2-minute gap, and one more day.
    converter->ArchivePeriods() = {{kStart, 90 * kDay}, {kStart + 90 * kDay + 120000, kDay}};
    converter->RebuildContinuous();
    line->SetIntervals(converter);
    // ClampZoom limits the requested 100 to the closest zoom this widget and range allow.
    line->SetZoom(line->ClampZoom(100));
    const QImage band = LoadImageResource(GAVEX_SKIN_ROOT, "United_archiveVideoTimeLine");
    const int bandTop = 2 + (40 - band.height()) / 2;
    const struct {
        int64_t at;
        const char* name;
    } cases[] = {{kStart + 89 * kDay, "three-months-inside"},
                 {kStart + 90 * kDay + 120000 + 1000, "three-months-after-gap"}};
    for (const auto& c : cases) {
        line->SetPosition(c.at);
        // The position must exceed 2^31, so both cases paint at offsets beyond the 32-bit integer
        // range.
        ASSERT_GT(line->Position(), 2147483648.0);
        const QImage shot = Screenshot(*line, c.name);
        // Columns 700 to 899 straddle the cursor at 800.
        EXPECT_GT(Share(shot, QRect(700, bandTop, 200, band.height()), band.pixelColor(0, 0)), 0.5) << c.name;
    }
    // Right after the gap, the minute gap image lies 1000 ms (533 px) left of the cursor.
    const QImage shot = line->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Scale is in px per ms, so the gap's right edge lies 1000 ms of pixels left of the cursor.
    const int gapRight = 800 - int(std::lround(1000 * line->Scale()));
    // The 6 px checked end 2 px before that computed edge, leaving room for rounding.
    EXPECT_GE(Share(shot, QRect(gapRight - 8, bandTop, 6, band.height()), SkinColour("United_hole_min")), 0.75);
}

TEST_F(TimeLineTest, AnEmptyLineShowsItsSkinAndZeroDurations) {
    // No intervals are set, so the line keeps the empty converter it was built with.
    auto line = United(800);
    const QImage shot = Screenshot(*line, "empty");
    QSize size;
    // Zero milliseconds still prints a full duration, so the elapsed corner shows text on an empty
    // line.
    EXPECT_EQ(line->FormatDuration(0, &size), "00:00:00");
    EXPECT_EQ(Share(shot, QRect(200, 0, 100, 40), SkinColour("United_VideoTimeLineBack")), 1.0);
    EXPECT_GE(Count(shot, QRectF(4, 40 - size.height() - 2, size.width(), size.height()), QColor(173, 173, 173)), 3);
    // No band colour appears anywhere when there are no intervals.
    EXPECT_EQ(Share(shot, QRect(0, 0, 800, 40), SkinColour("United_archiveVideoTimeLine")), 0.0);
}

// The build's own skin holds every image both styles load, each flat, and
// the parts a screenshot tells apart each in a colour of its own.
TEST(TimeLineSkin, EveryImageShipsFlatAndTheVisiblePartsDiffer) {
    const QString root = GAVEX_SKIN_ROOT;
    for (const QString style : {"Selected", "United"}) {
        for (const char* name : kTimeLineImages) {
            // Frame and shadow images are only loaded by the framed Selected style.
            const bool frame = QString(name).startsWith("Background_") || QString(name).startsWith("Shadow_");
            if (frame && style == "United") continue;
            const QImage image = LoadImageResource(root, style + "_" + name);
            // ASSERT stops at the first missing image, because the pixel scan below would be
            // meaningless.
            ASSERT_FALSE(image.isNull()) << style.toStdString() << " " << name;
            const QRgb first = image.pixel(0, 0);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    ASSERT_EQ(image.pixel(x, y), first) << style.toStdString() << " " << name;
        }
        QStringList parts = {"VideoTimeLineBack",
                             "VideoTimeLineCenterMarker",
                             "archiveVideoTimeLine",
                             "hole_sec",
                             "hole_min",
                             "hole_hour",
                             "hole_day",
                             "riska_small",
                             "riska_medium",
                             "riska_big",
                             "select_bar_blue"};
        if (style == "Selected") parts << "Background_Center";
        QSet<QRgb> colours;
        // A set of the colours only has as many members as parts when every part's colour differs.
        for (const QString& part : parts) colours.insert(SkinColour(style + "_" + part).rgba());
        EXPECT_EQ(colours.size(), parts.size()) << style.toStdString();
        for (const char* button : {"_rewind_left_normal", "_rewind_right_normal"})
            EXPECT_FALSE(LoadImageResource(root, style + button).isNull()) << button;
    }
    // The jump buttons' images carry no style prefix.
    for (const char* button : {"holeBWD_btn_normal", "holeFWD_btn_normal"})
        EXPECT_FALSE(LoadImageResource(root, button).isNull()) << button;
}

}  // namespace
