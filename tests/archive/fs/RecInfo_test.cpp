// The description of exported media files: the document read back from the
// XML the archive library writes, its version gates, the Base64 transport and
// the decoder itself.

#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/xml_oarchive.hpp>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include "archive/fs/RecInfo.h"
#include "support/XmlDamage.h"

using VindaraFileSystem::AviCamData;
using VindaraFileSystem::AviFileData;
using VindaraFileSystem::ReadRecInfo;

namespace {

AviFileData SampleDocument() {
    AviFileData data;
    data.time_zone = "120";
    AviCamData cam;
    cam.id = "7";
    // The literal is split after the escape so that the "d" is not taken as one more hex digit of
    // \xBC; the name holds non-ASCII bytes so that the round trip must carry them through.
    cam.name = "Tor S\xC3\xBC" "d";
    cam.video = {"video 1", "video 2"};
    cam.audio = {"audio 1"};
    TITLES::TitleSettings title;
    title.title_name = L"Kasse";
    title.title_id = "t1";
    cam.titles = {title};
    VindaraFileSystem::RecordItem record;
    record.streams = {"video 1", "audio 1"};
    record.start = "2022-03-05T14-30-00";
    // The end carries a millisecond suffix and the start does not, and ExpectSample checks that
    // the suffix survives reading.
    record.end = "2022-03-05T14-45-00.500";
    cam.records = {record};
    cam.settings.lens = "A0**V";
    cam.settings.position = 2;
    cam.settings.display = 1;
    cam.settings.x = 0.25;
    cam.settings.w = 0.5;
    data.camera = {cam};
    return data;
}

std::string WriteXml(const AviFileData& data) {
    std::ostringstream out;
    {
        // The inner scope is needed because the archive writes the closing tags when it is
        // destroyed; reading out.str() while it still lives would give text without the end of the
        // root.
        boost::archive::xml_oarchive archive(out);
        archive << boost::serialization::make_nvp("recinfo", data);
    }
    return out.str();
}

std::string Base64(const std::string& bytes) {
    std::string encoded;
    // The encoder inserts line breaks every 76 characters, which the plain-versus-Base64 test
    // relies on; the source pumps all input at once, and the filter chain owns the objects created
    // with new.
    CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded), true, 76));
    return encoded;
}

void ExpectSample(const AviFileData& got) {
    // The expected values come from a fresh SampleDocument; text is never set there, so it must
    // read back empty.
    const AviFileData want = SampleDocument();
    EXPECT_EQ(got.time_zone, "120");
    ASSERT_EQ(got.camera.size(), 1u);
    const AviCamData& c = got.camera[0];
    EXPECT_EQ(c.id, "7");
    EXPECT_EQ(c.name, want.camera[0].name);
    EXPECT_EQ(c.video, want.camera[0].video);
    EXPECT_EQ(c.audio, want.camera[0].audio);
    EXPECT_TRUE(c.text.empty());
    ASSERT_EQ(c.titles.size(), 1u);
    EXPECT_EQ(c.titles[0].title_name, L"Kasse");
    ASSERT_EQ(c.records.size(), 1u);
    EXPECT_EQ(c.records[0].end, "2022-03-05T14-45-00.500");
    EXPECT_EQ(c.settings.lens, "A0**V");
    EXPECT_EQ(c.settings.position, 2);
    EXPECT_DOUBLE_EQ(c.settings.x, 0.25);
    EXPECT_DOUBLE_EQ(c.settings.w, 0.5);
}

TEST(RecInfoTest, ElementsInTheirOrder) {
    const std::string xml = WriteXml(SampleDocument());
    const char* order[] = {"<recinfo", "<time_zone>", "<camera", "<id>", "<name>", "<video", "<audio",
                           "<text", "<titles", "<records", "<settings", "<lens>", "<position>", "<display>",
                           "<x>", "<y>", "<w>", "<h>"};
    // Each tag is searched from the previous match, so the test fails as soon as one element is
    // missing or written before an earlier one.
    size_t at = 0;
    for (const char* element : order) {
        const size_t found = xml.find(element, at);
        ASSERT_NE(found, std::string::npos) << element << "\n" << xml;
        at = found;
    }
}

TEST(RecInfoTest, PlainAndBase64TextsReadTheSame) {
    const std::string xml = WriteXml(SampleDocument());
    AviFileData plain, coded;
    ASSERT_TRUE(ReadRecInfo(xml, plain));
    ExpectSample(plain);
    const std::string base64 = Base64(xml);
    // Checking for a line break makes sure the decoder really had to skip the characters that the
    // encoder put between lines.
    ASSERT_NE(base64.find('\n'), std::string::npos);  // broken into lines
    ASSERT_TRUE(ReadRecInfo(base64, coded));
    ExpectSample(coded);
}

TEST(RecInfoTest, OlderVersionsLackTheirLaterElements) {
    std::string xml = WriteXml(SampleDocument());
    // The root and camera records stored as version 0: no time zone, no
    // settings.
    const auto replace = [&xml](const std::string& from, const std::string& to) {
        const size_t at = xml.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        xml.replace(at, from.size(), to);
    };
    // Only the root's version attribute is lowered here; the camera's class information is found
    // separately below.
    replace("<recinfo class_id=\"0\" tracking_level=\"0\" version=\"1\">", "<recinfo class_id=\"0\" tracking_level=\"0\" version=\"0\">");
    const size_t tz = xml.find("<time_zone>");
    // 12 is the length of "</time_zone>", so the element is removed together with its end tag.
    xml.erase(tz, xml.find("</time_zone>") + 12 - tz);
    // The first version="1" after the first item with class information belongs to the camera
    // record, which is lowered to 0 as well.
    const size_t item = xml.find("version=\"1\"", xml.find("<item class_id="));
    xml.replace(item, 11, "version=\"0\"");
    const size_t settings = xml.find("<settings");
    // 11 is the length of "</settings>"; a version 0 camera must read without it and still keep
    // its records.
    xml.erase(settings, xml.find("</settings>") + 11 - settings);

    AviFileData data;
    ASSERT_TRUE(ReadRecInfo(xml, data)) << xml;
    EXPECT_EQ(data.time_zone, "");
    ASSERT_EQ(data.camera.size(), 1u);
    EXPECT_EQ(data.camera[0].settings.lens, "");
    EXPECT_EQ(data.camera[0].records.size(), 1u);
}

TEST(RecInfoTest, TextsThatAreNoDescriptionAreIgnored) {
    // One document is reused for all cases, so "keep" shows that no failed read wrote anything
    // into it.
    AviFileData data;
    data.time_zone = "keep";
    const std::string xml = WriteXml(SampleDocument());
    const std::string cases[] = {
        "<?xml",                                     // five characters only
        "",                                          //
        xml.substr(0, xml.size() / 2),               // cut short
        Base64("not a document at all"),             //
        "<?xml version=\"1.0\"?><other/>",           //
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(ReadRecInfo(text, data)) << text;
        EXPECT_EQ(data.time_zone, "keep");
    }
}

TEST(RecInfoTest, HostileDocumentsAreRefusedBeforeTheArchiveReadsThem) {
    const std::string xml = WriteXml(SampleDocument());
    // Each case copies the whole document and replaces the first match; EXPECT_NE is used because
    // ASSERT_ macros cannot return from a lambda that yields a string.
    const auto with = [&xml](const std::string& from, const std::string& to) {
        std::string text = xml;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    struct Case {
        std::string what;
        std::string text;
    };
    // In the NUL case, the explicit 15 counts the eleven characters of "<time_zone>", then "1",
    // the NUL and "20", so the NUL stays inside the string; 2u << 20 gives two MiB of digits.
    std::vector<Case> cases = {
        // Read past the expected name before; a segmentation fault.
        {"end tag of 100000 characters", with("</time_zone>", "</time_zone" + std::string(100000, 'e') + ">")},
        // Made the archive append without end before.
        {"NUL inside a text", with("<time_zone>120", std::string("<time_zone>1\0" "20", 15))},
        {"no closing root tag", xml.substr(0, xml.rfind("</boost_serialization>"))},
        {"an element after the document", with("</boost_serialization>", "<more/></boost_serialization>")},
        {"comment before the closing root tag", with("</boost_serialization>", "<!-- x --></boost_serialization>")},
        {"mismatched end tag", with("</time_zone>", "</time_zonf>")},
        // boost compared the end tag with "count" past that name's end.
        {"a longer element where count belongs",
         with("<count>1</count>", "<count" + std::string(40, 'x') + ">1</count" + std::string(40, 'x') + ">")},
        {"an element the description has no place for", with("<time_zone>", "<zone/><time_zone>")},
        {"far too long", with("<time_zone>120", "<time_zone>" + std::string(2u << 20, '1'))},
    };
    // A title's x and y swapped (read into each other's fields before),
    // crossed, or opened or closed by the other's tag.
    for (const gavex_test::XmlDamage damage : gavex_test::kXmlDamages)
        cases.push_back({gavex_test::XmlDamageName(damage, "x", "y"), gavex_test::DamageXml(xml, "x", "y", damage)});
    // Every case is read both as raw text and as Base64 into a fresh document, and a refused text
    // must leave the time zone at "keep".
    for (const auto& c : cases) {
        AviFileData data;
        data.time_zone = "keep";
        EXPECT_FALSE(ReadRecInfo(c.text, data)) << c.what;
        EXPECT_FALSE(ReadRecInfo(Base64(c.text), data)) << c.what;
        EXPECT_EQ(data.time_zone, "keep") << c.what;
    }
}

TEST(RecInfoTest, BytesOfAnotherCodePageStillRead) {
    // A description written where the code page is not UTF-8.
    AviFileData document = SampleDocument();
    // The bytes are not valid UTF-8 (\xC4 followed by "u"), and the literal is split so that "en"
    // is not read as hex digits of \xDF.
    document.camera[0].name = "Kamera \xC4u\xDF" "en";
    AviFileData data;
    ASSERT_TRUE(ReadRecInfo(WriteXml(document), data));
    EXPECT_EQ(data.camera[0].name, "Kamera \xC4u\xDF" "en");
}

TEST(Base64DecodeTest, SkipsWhatIsNotInTheAlphabet) {
    // The length is given explicitly because the bytes contain a NUL.
    const std::string bytes("a\0b\xff", 4);
    EXPECT_EQ(Base64DecodeString("YQBi/w=="), bytes);
    EXPECT_EQ(Base64DecodeString(" YQ\r\nBi\n/w= ="), bytes);
    // Six characters carry 36 bits: four bytes, and the four bits left over are dropped, so
    // missing padding changes nothing.
    EXPECT_EQ(Base64DecodeString("YQBi/w"), bytes);  // no padding
    EXPECT_EQ(Base64DecodeString("YWJj"), "abc");
    // Five characters carry 30 bits; 24 of them make "abc" and the last 6 fill no byte.
    EXPECT_EQ(Base64DecodeString("YWJjZ"), "abc");  // bits that fill no byte are dropped
    // None of the characters belong to the alphabet, so nothing is decoded, just as for the empty
    // text.
    EXPECT_EQ(Base64DecodeString("!!!"), "");
    EXPECT_EQ(Base64DecodeString(""), "");
}

}  // namespace
