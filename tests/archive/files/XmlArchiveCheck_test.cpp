// The checks a document passes before a boost XML archive reads it.
#include "archive/files/XmlArchiveCheck.h"

#include <gtest/gtest.h>

#include <boost/archive/xml_archive_exception.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include <cerrno>
#include <sstream>
#include <string>

#include "support/TempDir.h"

namespace {

// The XML declaration, DOCTYPE and opening root tag, as boost's XML archive writes them.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
    "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n";

// CheckXmlArchive gives Sound for one complete top element of the given name. It gives Damaged
// when the document is cut or its structure differs in ways that hold nothing dangerous. It gives
// Unsafe for NUL bytes, tags of 2000 characters even when cut inside one, mismatched end tags,
// &#0;, text that is not XML, or a control byte.
TEST(XmlArchiveCheckTest, SoundDamagedAndUnsafeDocuments) {
    const std::string body = "<info class_id=\"0\" tracking_level=\"0\" version=\"0\"><a>1</a></info>\n";
    const std::string sound = kHead + body + "</boost_serialization>\n";
    const struct {
        const char* what;
        std::string text;
        XmlArchiveCheck expected;
    } cases[] = {
        {"as boost writes it", sound, XmlArchiveCheck::Sound},
        {"cut before the closing root tag", kHead + body, XmlArchiveCheck::Damaged},
        {"cut inside the element", sound.substr(0, sound.find("</a>")), XmlArchiveCheck::Damaged},
        {"another top element", kHead + "<other/>\n</boost_serialization>", XmlArchiveCheck::Damaged},
        {"two top elements", kHead + body + body + "</boost_serialization>", XmlArchiveCheck::Damaged},
        {"text after the element", kHead + body + "x</boost_serialization>", XmlArchiveCheck::Damaged},
        {"comment after the element", kHead + body + "<!--c--></boost_serialization>", XmlArchiveCheck::Damaged},
        {"another root", "<root>" + body + "</root>", XmlArchiveCheck::Damaged},
        {"NUL byte", kHead + "<info><a>1" + std::string(1, '\0') + "</a></info></boost_serialization>",
         XmlArchiveCheck::Unsafe},
        {"end tag of 2000 characters",
         kHead + "<info><a>1</a" + std::string(2000, 'a') + "></info></boost_serialization>", XmlArchiveCheck::Unsafe},
        {"cut inside a long tag", kHead + "<info><a" + std::string(2000, 'a'), XmlArchiveCheck::Unsafe},
        {"mismatched end tag", kHead + "<info><a>1</b></info></boost_serialization>", XmlArchiveCheck::Unsafe},
        {"character reference to zero", kHead + "<info><a>&#0;</a></info></boost_serialization>",
         XmlArchiveCheck::Unsafe},
        {"not XML", "hello", XmlArchiveCheck::Unsafe},
        // The archives read UTF-8 whatever the declaration says.
        {"control byte under a UTF-7 declaration",
         "<?xml version=\"1.0\" encoding=\"UTF-7\"?><boost_serialization><info><a>x\x01y</a></info>"
         "</boost_serialization>",
         XmlArchiveCheck::Unsafe},
        {"UTF-7 text under a UTF-7 declaration is read as it stands",
         "<?xml version=\"1.0\" encoding=\"UTF-7\"?><boost_serialization><info><a>+AAE-</a></info>"
         "</boost_serialization>",
         XmlArchiveCheck::Sound},
    };
    // The 1 << 20 byte limit is above every case's size.
    for (const auto& c : cases) EXPECT_EQ(CheckXmlArchive(c.text, "info", 1 << 20), c.expected) << c.what;
    // A limit equal to the document's size still passes, and one byte less makes it Unsafe, so the
    // limit is inclusive.
    EXPECT_EQ(CheckXmlArchive(sound, "info", sound.size()), XmlArchiveCheck::Sound);

    // With the names the document may hold, any other name inside the top
    // element is unsafe: the archive then reads without comparing names.
    const struct {
        const char* what;
        std::string text;
        XmlArchiveCheck expected;
    } named[] = {
        {"listed names", sound, XmlArchiveCheck::Sound},
        {"longer name", kHead + "<info><ab>1</ab></info></boost_serialization>", XmlArchiveCheck::Unsafe},
        {"unlisted name deeper", kHead + "<info><a><c/></a></info></boost_serialization>", XmlArchiveCheck::Unsafe},
        {"listed, cut short", kHead + "<info><a>1</a>", XmlArchiveCheck::Damaged},
        {"unlisted, cut short", kHead + "<info><b>1", XmlArchiveCheck::Unsafe},
    };
    // With the allowed name "a", any unlisted name makes the document Unsafe, even when it is cut
    // short. A cut document holding only listed names stays Damaged.
    for (const auto& c : named) EXPECT_EQ(CheckXmlArchive(c.text, "info", 1 << 20, {"a"}), c.expected) << c.what;
    EXPECT_EQ(CheckXmlArchive(sound, "info", sound.size() - 1), XmlArchiveCheck::Unsafe);
}

// Serialized as the elements x and y, in that order, inside whatever element the caller names.
struct Point {
    int x = 0;
    int y = 0;
    template <class Archive>
    void serialize(Archive& archive, unsigned) {
        archive& BOOST_SERIALIZATION_NVP(x) & BOOST_SERIALIZATION_NVP(y);
    }
};

// Copies the text into the stream's character type one char at a time, which is exact for the
// ASCII used here. Returns false only for xml_archive_exception; other exceptions propagate.
template <class Archive, class Stream>
bool ReadPoint(const std::string& text, Point& point) {
    Stream in(std::basic_string<typename Stream::char_type>(text.begin(), text.end()));
    try {
        Archive archive(in);
        archive >> boost::serialization::make_nvp("info", point);
        return true;
    } catch (const boost::archive::xml_archive_exception&) {
        return false;
    }
}

// Both the narrow and the wide checked archive must refuse every altered document. Each alteration
// must reject an element read into another field, one closed by another tag, or an end tag that
// only begins with the expected name.
TEST(XmlArchiveCheckTest, ArchivesReadEachElementOnlyIntoItsOwnField) {
    std::ostringstream out;
    {
        boost::archive::xml_oarchive archive(out);
        Point point{1, 2};
        archive << boost::serialization::make_nvp("info", point);
    }
    const std::string written = out.str();
    // Replaces the first match only. The EXPECT_NE catches a pattern that boost's output no longer
    // contains, such as the newline and tab between x and y.
    const auto with = [&written](const std::string& from, const std::string& to) {
        std::string text = written;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const struct {
        const char* what;
        std::string text;
        bool reads;
    } cases[] = {
        {"as written", written, true},
        {"x and y in each other's places", with("<x>1</x>\n\t<y>2</y>", "<y>2</y><x>1</x>"), false},
        {"y where x belongs", with("<x>1</x>", "<y>1</y>"), false},
        {"x closed by the end tag of y", with("<x>1</x>", "<x>1</y>"), false},
        // boost compared these with "x" past that name's end.
        {"longer end tag", with("<x>1</x>", "<x>1</x" + std::string(40, 'x') + ">"), false},
        {"end tag that begins with the name", with("<x>1</x>", "<x>1</xy>"), false},
    };
    for (const auto& c : cases) {
        Point narrow, wide;
        EXPECT_EQ((ReadPoint<CheckedXmlIArchive, std::istringstream>(c.text, narrow)), c.reads) << c.what;
        EXPECT_EQ((ReadPoint<CheckedXmlWIArchive, std::wistringstream>(c.text, wide)), c.reads) << c.what;
        // Reading through stops being enough here: the values must also land in their own fields.
        if (c.reads) {
            EXPECT_EQ(narrow.x, 1);
            EXPECT_EQ(wide.y, 2);
        }
    }
}

// A whole file is read up to its limit, and a failure keeps the system's
// error for the caller to tell; a file over the limit gives nothing.
TEST(XmlArchiveCheckTest, WholeFilesAreReadUpToTheirLimitAndFailuresKeepTheirError) {
    // ReadWholeFile returns 0 or the system's error number and clears the output on failure. A
    // file whose size equals the limit is read, one byte more gives EFBIG, and ReadXmlArchiveFile
    // returns true only when the read succeeds.
    gavex_test::TempDir dir("xml-whole-file");
    const std::string big(100000, 'b');  // more than one block of the read
    gavex_test::WriteFileString(dir / "big", big);
    gavex_test::WriteFileString(dir / "empty", "");
    const struct {
        const char* what;
        std::string name;
        size_t limit;
        int error;
    } cases[] = {
        {"under the limit", "big", big.size() + 1, 0},
        {"at the limit", "big", big.size(), 0},
        {"one byte over", "big", big.size() - 1, EFBIG},
        {"empty", "empty", 10, 0},
        {"missing", "missing", 10, ENOENT},
        {"a folder", ".", 10, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The output starts non-empty to show it is replaced, not appended to.
        std::string bytes = "left over";
        EXPECT_EQ(ReadWholeFile(dir / c.name, c.limit, bytes), c.error);
        EXPECT_EQ(bytes, c.error == 0 ? gavex_test::ReadFileString(dir / c.name) : std::string());
        EXPECT_EQ(ReadXmlArchiveFile(dir / c.name, c.limit, bytes), c.error == 0);
    }
}

}  // namespace
