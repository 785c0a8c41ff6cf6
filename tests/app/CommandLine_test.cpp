// The command line: splitting and joining, the option table, the value
// forms and the bare source path.

#include <gtest/gtest.h>

#include <filesystem>

#include <QDateTime>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "app/CommandLine.h"
#include "config/QApplicationSettings.h"
#include "support/FakedClock.h"
#include "support/ScopedZone.h"
#include "support/TempDir.h"

using gavex_test::TempDir;
using gavex_test::WriteFileString;
namespace pt = boost::posix_time;

namespace {

// Exercises the command-line layer through its public functions: SplitCommandLine and
// JoinCommandLine must invert each other, and BuildCommandLineOptions either fills StartOptions or
// sets rejected with a message and leaves the options empty. Time values are read as local times
// in whatever zone is set, so several tests install a zone with ScopedZone and derive expectations
// from it. WithAbsolutePaths rewrites relative paths against the current folder before a line is
// joined and parsed elsewhere. ParseCommandLine pushes the parsed overrides into the
// QApplicationSettings singleton. Tests that change the working folder put it back before they
// end.
TEST(CommandLine, JoinedArgumentsSplitBack)
{
    // Each case holds something the quoting must survive unchanged: spaces inside an argument,
    // embedded quotes, runs of backslashes before a quote, a trailing backslash, an empty argument
    // and leading or trailing blanks.
    const std::vector<std::vector<std::string>> cases = {
        {"/opt/Gavex_player", "--source", "/media/my archive"},
        {"prog", "a\"b", "c\\\\\"d", "trailing\\", "", "  spaced  "},
        {"prog", "--channels", "1  2", "x\\y\\"},
    };
    // The joined line is streamed on failure so the quoting that broke the round trip can be seen.
    for (const auto& arguments : cases)
        EXPECT_EQ(SplitCommandLine(JoinCommandLine(arguments)), arguments) << JoinCommandLine(arguments);
    // The Windows rules on hand-written lines.
    EXPECT_EQ(SplitCommandLine(R"(p "a b" c\d "e\"f" g\\"h i")"),
              (std::vector<std::string>{"p", "a b", "c\\d", "e\"f", "g\\h i"}));
    // A line of blanks gives no arguments at all, not even a program name.
    EXPECT_TRUE(SplitCommandLine("   ").empty());
}

TEST(CommandLine, OptionsAndTheirValues)
{
    const CommandLineResult r = BuildCommandLineOptions(
        "prog --source /a|/b --channels \"1  2\" --destination /out --topmost 0 --single=7 --portable "
        "--executable p.exe --extract v.mkv");
    ASSERT_FALSE(r.rejected) << r.error;
    EXPECT_FALSE(r.help);
    const StartOptions& o = r.options;
    // The '|' separator is kept inside the one source string; splitting it into paths is left to
    // other code.
    EXPECT_EQ(o.source, "/a|/b");
    // Two spaces give three entries, so channel values split at every single space and an empty
    // entry stays in place.
    EXPECT_EQ(o.channels, (std::vector<std::string>{"1", "", "2"}));
    EXPECT_EQ(o.destination, "/out");
    EXPECT_EQ(o.topmost, 0);
    // The value 7 given with '=' is expected to come back as 1.
    EXPECT_EQ(o.single, 1);
    // Options left off the line keep their defaults: -1 for the integer switches and
    // not_a_date_time for the times.
    EXPECT_EQ(o.titles, -1);
    EXPECT_TRUE(o.portable);
    EXPECT_EQ(o.executable, "p.exe");
    EXPECT_EQ(o.extract, "v.mkv");
    EXPECT_TRUE(o.time.is_not_a_date_time());

    const StartOptions defaults = BuildCommandLineOptions("prog").options;
    EXPECT_TRUE(defaults.source.empty());
    EXPECT_TRUE(defaults.channels.empty());
    EXPECT_EQ(defaults.topmost, -1);
    EXPECT_FALSE(defaults.portable);
}

TEST(CommandLine, TimeFormsAreLocalTimes)
{
    // The spaced form and the compact 'T' form must give the same instant; --from also takes
    // milliseconds.
    const CommandLineResult a = BuildCommandLineOptions("prog --time \"2012-03-05 10:15:00\"");
    const CommandLineResult b = BuildCommandLineOptions("prog --time 20120305T101500");
    const CommandLineResult c = BuildCommandLineOptions("prog --from \"2012-03-05 10:15:00.250\"");
    ASSERT_FALSE(a.rejected || b.rejected || c.rejected);
    EXPECT_EQ(a.options.time, b.options.time);
    // The expected instant comes from Qt's own local-time conversion, so the check holds in
    // whatever zone the test runs.
    const QDateTime local(QDate(2012, 3, 5), QTime(10, 15), Qt::LocalTime);
    const pt::ptime expected =
        pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(local.toMSecsSinceEpoch());
    EXPECT_EQ(a.options.time, expected);
    EXPECT_EQ(c.options.from, expected + pt::milliseconds(250));
}

// --time, --from and --to around a change of offset are read as the
// archive reads where a local day begins: a time named twice as the clocks
// go back is its first occurrence, a time the clock skipped in spring is the
// change instant, whichever half of the year the clock is in (the zone cases
// run this on a summer and a winter day too).
TEST(CommandLine, TimesAroundAChangeOfOffsetAreReadAsTheArchiveReadsThem)
{
    // The zone cases below assume the faked clock is in force; stop at once if it is not.
    ASSERT_TRUE(testsupport::ClockShowsTheFakedDay());
    struct Case {
        const char* zone;
        const char* text;
        const char* utc;
    };
    // Worked numbers: Berlin's 02:10:05 on 27 Oct exists at 00:10:05 UTC (+2) and again at
    // 01:10:05 UTC (+1), and the first is taken; the skipped 02:30 on 31 Mar gives 01:00 UTC, the
    // instant of the change; Santiago skips from midnight to 01:00, so 00:00 gives 04:00 UTC.
    const Case cases[] = {
        {"Europe/Berlin", "2024-10-27 02:10:05.000", "2024-10-27 00:10:05"},  // repeated hour
        {"Europe/Berlin", "20241027T021005", "2024-10-27 00:10:05"},
        {"America/New_York", "2024-11-03 01:10:00", "2024-11-03 05:10:00"},
        {"Europe/Berlin", "2024-03-31 02:30:00.250", "2024-03-31 01:00:00"},  // skipped: the change instant
        {"America/Santiago", "2024-09-08 00:00:00.000", "2024-09-08 04:00:00"},  // a day begun at 01:00
        {"Europe/Berlin", "2024-07-14 12:00:00", "2024-07-14 10:00:00"},
        {"Europe/Berlin", "2024-01-14 12:00:00", "2024-01-14 11:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        testsupport::ScopedZone zone(c.zone);
        // The text is quoted because it holds a space, and the same value is given to all three
        // options.
        const std::string value = std::string("\"") + c.text + "\"";
        const CommandLineResult r =
            BuildCommandLineOptions("prog --time " + value + " --from " + value + " --to " + value);
        ASSERT_FALSE(r.rejected) << r.error;
        const pt::ptime utc = pt::time_from_string(c.utc);
        EXPECT_EQ(r.options.time, utc);
        EXPECT_EQ(r.options.from, utc);
        EXPECT_EQ(r.options.to, utc);
    }
}

TEST(CommandLine, RejectedLinesAndHelp)
{
    // One line per way of failing: an unknown option, a non-number for an integer, an unreadable
    // time, a missing argument and an impossible date.
    for (const char* line : {"prog --bogus", "prog --topmost yes", "prog --time tomorrow", "prog --source",
                             "prog --time 2012-13-45T10"}) {
        const CommandLineResult r = BuildCommandLineOptions(line);
        EXPECT_TRUE(r.rejected) << line;
        EXPECT_FALSE(r.error.empty()) << line;
        // The source given on no line is checked anyway to show that a rejection leaves the
        // options empty.
        EXPECT_TRUE(r.options.source.empty()) << "no partial options survive";
    }
    // Help is reported even with valid options around it, and asking for help is no rejection.
    const CommandLineResult help = BuildCommandLineOptions("prog --source /x --help --topmost 1");
    EXPECT_TRUE(help.help);
    EXPECT_FALSE(help.rejected);
    const std::string text = CommandLineHelpText();
    // An rfind starting at position 0 only matches at the start, so this checks that the text
    // begins with the heading.
    EXPECT_EQ(text.rfind("Allowed options:\n", 0), 0u) << text;
    for (const char* name : {"--help", "--source arg", "--channels arg", "--destination arg", "--from arg", "--to arg",
                             "--time arg", "--topmost arg", "--single arg", "--titles arg", "--portable", "--dump",
                             "--executable arg", "--extract arg"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    EXPECT_NE(text.find("export start time (\"YYYY-MM-DD hh:mm:ss.zzz\")"), std::string::npos);
    EXPECT_TRUE(BuildCommandLineOptions("prog --dump").dump);
}

// The option library's messages hold placeholders such as
// "%canonical_option%"; an option or value that holds one must still give a
// message (and not hang), the one the library gives for other tokens.
TEST(CommandLine, RejectionMessagesKeepTheTokensAsWritten)
{
    // The expected messages keep the placeholder-like tokens exactly as typed, with nothing filled
    // into them.
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"prog --bogus", "unrecognised option '--bogus'"},
        {"prog -%canonical_option%", "unrecognised option '-%canonical_option%'"},
        {"prog --%original_token%", "unrecognised option '--%original_token%'"},
        {"prog -%original_token%%prefix%", "unrecognised option '-%original_token%%prefix%'"},
        {"prog --topmost %value%", "the argument ('%value%') for option '--topmost' is invalid"},
        {"prog --titles=%canonical_option%", "the argument ('%canonical_option%') for option '--titles' is invalid"},
        {"prog --source", "the required argument for option '--source' is missing"},
        {"prog --source a --source b", "option '--source' cannot be specified more than once"},
    };
    for (const auto& c : cases) {
        const CommandLineResult r = BuildCommandLineOptions(c.line);
        EXPECT_TRUE(r.rejected) << c.line;
        EXPECT_EQ(r.error, c.message) << c.line;
    }
}

TEST(CommandLine, TimesMustHaveTheFormOfTheHelp)
{
    // 2012 is a leap year, so 29 February is a valid base; each accepted form is measured from it
    // in microseconds.
    const pt::ptime base = BuildCommandLineOptions("prog --time \"2012-02-29 23:59:59\"").options.time;
    ASSERT_FALSE(base.is_special());
    const struct {
        const char* text;
        // A fraction of up to six digits is read as a decimal part: ".5" gives 500000 µs and
        // ".000250" gives 250 µs.
        int64_t microseconds;  // after base
    } accepted[] = {
        {"2012-02-29 23:59:59.5", 500000},
        {"2012-02-29 23:59:59.000250", 250},
        {"20120229T235959", 0},
        {"20120229T235959.125", 125000},
    };
    for (const auto& c : accepted) {
        const CommandLineResult r = BuildCommandLineOptions(std::string("prog --from \"") + c.text + "\"");
        ASSERT_FALSE(r.rejected) << c.text << ": " << r.error;
        EXPECT_EQ((r.options.from - base).total_microseconds(), c.microseconds) << c.text;
    }
    // Each of these once reached the date library's own parsing, which takes
    // any byte as a digit or says only "bad lexical cast".
    const char* const refused[] = {
        "\x8c" "11895-03-05",
        "\x8c" "012-03-05 10:15:00",
        "2012-03-05",
        "2012-3-5 10:15:00",
        "2012-03-05 10:15",
        "2012-03-05T10:15:00",
        "2012-03-05 10:15:00.",
        "2012-03-05 10:15:00.1234567",
        "2012-03-05 10:15:00 ",
        "2011-02-29 10:00:00",
        "2012-13-01 10:00:00",
        "2012-03-05 24:00:00",
        "2012-03-05 10:60:00",
        "0999-03-05 10:00:00",
        "+012-03-05 10:15:00",
        "2012030T101500",
        "tomorrow",
    };
    for (const char* text : refused) {
        for (const char* option : {"time", "from", "to"}) {
            const CommandLineResult r =
                BuildCommandLineOptions(std::string("prog --") + option + " \"" + text + "\"");
            EXPECT_TRUE(r.rejected) << option << " " << text;
            // Whichever of the three options fails, the message names that option and shows the
            // format given in the help.
            EXPECT_NE(r.error.find(std::string("option '--") + option + "'"), std::string::npos) << r.error;
            EXPECT_NE(r.error.find("\"YYYY-MM-DD hh:mm:ss.zzz\""), std::string::npos) << r.error;
        }
    }
    // The value is shown printable whatever bytes it holds.
    EXPECT_NE(BuildCommandLineOptions("prog --time \"\x8c" "1\x01\"").error.find("('\\x8c1\\x01')"),
              std::string::npos);
}

// A second instance hands its line to the running one, which reads it in
// its own folder: the paths in it must not depend on that folder.
TEST(CommandLine, ForwardedPathsAreAbsoluteInTheSendersFolder)
{
    TempDir sender("cmdline-sender");
    TempDir receiver("cmdline-receiver");
    std::filesystem::create_directory(sender / "sample-archive");
    WriteFileString(sender / "clip.mkv", "x");
    const std::string archive = sender / "sample-archive";
    const struct {
        std::vector<std::string> arguments;
        std::string source;  // as the receiver reads it
    } cases[] = {
        {{"prog", "--source", "sample-archive"}, archive},
        {{"prog", "--source=sample-archive|/abs/b"}, archive + "|/abs/b"},
        {{"prog", "--sour", "sample-archive", "--topmost", "0"}, archive},
        {{"prog", "clip.mkv"}, sender / "clip.mkv"},
        {{"prog", "--portable", "clip.mkv"}, sender / "clip.mkv"},
        {{"prog", "--source", "ALL"}, sender / "ALL"},
    };
    // The starting folder is saved here and restored after the loop, since each case switches
    // between the two temporary folders.
    const std::filesystem::path before = std::filesystem::current_path();
    for (const auto& c : cases) {
        std::filesystem::current_path(sender.path());
        // Paths are made absolute while the sender's folder is current; parsing then runs in the
        // receiver's, where a relative path would point elsewhere.
        const std::vector<std::string> forwarded = WithAbsolutePaths(c.arguments);
        std::filesystem::current_path(receiver.path());
        const CommandLineResult r = BuildCommandLineOptions(JoinCommandLine(forwarded));
        EXPECT_FALSE(r.rejected) << r.error;
        EXPECT_EQ(r.options.source, c.source) << JoinCommandLine(forwarded);
        // The rewrite must not merge or add arguments, because whether a bare path is taken as the
        // source depends on how many arguments there are.
        EXPECT_EQ(forwarded.size(), c.arguments.size()) << "the bare path rule counts arguments";
    }
    std::filesystem::current_path(before);
    // What is not a path stays as written.
    const std::vector<std::string> kept = {"/opt/prog", "--source", "all", "--channels", "1 2", "--time",
                                           "2012-03-05 10:15:00", "--single=0", "--dump"};
    // Lower-case "all", channel lists, times and plain switches are not paths and come back
    // unchanged.
    EXPECT_EQ(WithAbsolutePaths(kept), kept);
}

TEST(CommandLine, BareFilePathsAndRelativeSources)
{
    TempDir dir("cmdline");
    WriteFileString(dir / "clip.mkv", "x");
    const std::string file = dir / "clip.mkv";
    const struct {
        std::string line;
        std::string source;
    } cases[] = {
        {"prog \"" + file + "\"", file},
        {"prog \"" + dir.path() + "\"", ""},  // folders need --source
        {"prog --portable \"" + file + "\"", file},
        {"prog --topmost=1 \"" + file + "\"", ""},
        {"prog \"" + file + "\" extra", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildCommandLineOptions(c.line).options.source, c.source) << c.line;

    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Each '|'-separated part of a relative source, and a relative destination, is resolved
    // against the current folder at parse time.
    const StartOptions relative = BuildCommandLineOptions("prog --source clip.mkv|sub/b --destination out").options;
    const StartOptions upper = BuildCommandLineOptions("prog --source ALL").options;
    // The folder is restored right after parsing, before any expectation, so later tests see the
    // original folder.
    std::filesystem::current_path(before);
    EXPECT_EQ(relative.source, file + "|" + dir.path() + "/sub/b");
    EXPECT_EQ(relative.destination, dir / "out");
    EXPECT_EQ(upper.source, dir / "ALL") << "only lower-case \"all\" means the drives";
}

TEST(CommandLine, ParseAppliesTheOverrides)
{
    // The settings object is shared by the whole process; TopMost is set true first so that the
    // override to false can be seen.
    QApplicationSettings& settings = QApplicationSettings::Instance();
    settings.Live.TopMost = true;
    ParseCommandLine("prog --topmost 0");
    EXPECT_FALSE(settings.Live.TopMost);
    ParseCommandLine("prog");
    EXPECT_FALSE(settings.Live.TopMost) << "an absent switch leaves the setting";
    // The switch asks for 1, but the line is rejected, so the earlier false must stay.
    ParseCommandLine("prog --topmost 1 --bogus");
    EXPECT_FALSE(settings.Live.TopMost) << "a rejected line changes nothing";
}

}  // namespace
