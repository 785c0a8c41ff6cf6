// The repeated stretch of local time near an instant, told once for many
// instants, answers for each of them as the instant's own look-up does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/RecordTime.h"
#include "base/Tss.h"
#include "support/AutumnChange.h"
#include "support/ScopedZone.h"

namespace {

constexpr std::uint64_t kMinute = 60000, kHour = 60 * kMinute;

TEST(RepeatedStretchNear, AnswersForEveryInstantWithinReachAsTheInstantsOwnLookUp)
{
    struct Case {
        std::string zone;
        std::uint64_t nearMs;  // Unix ms
    };
    std::vector<Case> cases;
    for (const testsupport::AutumnChange& change : testsupport::AutumnChanges())
        cases.push_back({change.zone, static_cast<std::uint64_t>(change.changeMs)});
    // 03:45 +13:45 becomes 02:45 +12:45; and, without a repeat, Berlin's spring
    // change, a zone without changes and UTC.
    cases.push_back({"Pacific/Chatham", 1743861600000});
    cases.push_back({"Europe/Berlin", 1711846800000});
    cases.push_back({"Asia/Kolkata", 1729990800000});
    cases.push_back({"UTC", 1729990800000});
    const std::uint64_t reach = 3 * kHour;
    for (const Case& c : cases)
        // The change itself, and hours before and after it, where the
        // stretch lies at the edge of the reach or beyond it.
        for (const std::int64_t hours : {0, -2, 2, -4, 4, -7, 7}) {
            testsupport::ScopedZone inZone(c.zone);
            const std::uint64_t near = c.nearMs + static_cast<std::uint64_t>(hours * static_cast<std::int64_t>(kHour));
            SCOPED_TRACE(c.zone + " near " + std::to_string(near));
            RepeatedStretch stretch;
            ASSERT_TRUE(RepeatedStretchNear(near, reach, &stretch));
            std::vector<std::uint64_t> instants;
            for (std::uint64_t at = near - reach; at <= near + reach; at += 7 * kMinute + 30000)
                instants.push_back(at);
            for (const std::uint64_t edge : {stretch.begin, stretch.change, stretch.end})
                for (const std::uint64_t at : {edge - 1, edge, edge + 1})
                    if (edge != 0 && at >= near - reach && at <= near + reach)
                        instants.push_back(at);
            for (const std::uint64_t at : instants) {
                SCOPED_TRACE("at " + std::to_string(at));
                const LocalTimeOccurrences own = UtcOccurrencesAt(at + kArchiveUnixOffsetMs);
                const auto told = stretch.OccurrencesAt(at);
                EXPECT_EQ(told.first + kArchiveUnixOffsetMs, own.first);
                EXPECT_EQ(told.second + kArchiveUnixOffsetMs, own.second);
            }
        }
}

}  // namespace
