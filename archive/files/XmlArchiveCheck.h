// Checks on a document that a boost XML archive is about to read, and the
// archives that read it; and the whole-file save of a wide archive.
//
// boost's XML input archive is not safe on hostile text: an end tag longer
// than the name it expects reads past that name, a NUL byte inside a text
// makes it append without end, and a document whose elements all read but
// whose closing root tag is missing throws from the archive's destructor
// (ending the process). Every document this process did not write itself is
// checked here first and read through CheckedXmlIArchive or
// CheckedXmlWIArchive.
//
//   XmlArchiveCheck check = CheckXmlArchive(bytes, "info", kMaxSettingsBytes, {"id", ...});
//   if (check == XmlArchiveCheck::Unsafe) fail;             // never read it
//   { CheckedXmlWIArchive archive(stream); archive >> item; // may throw
//     if (check == XmlArchiveCheck::Damaged) throw ...; }   // while it lives
//
// Throwing while the archive is still alive makes its destructor skip the
// closing-tag check, so a damaged document keeps what was read before its
// fault and is reported as a failure.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>

enum class XmlArchiveCheck {
    Sound,    // well formed: one root "boost_serialization" whose only child
              // is the expected element, nothing but blanks after it
    Damaged,  // safe to read, but cut short or not shaped as expected: what
              // reads before the fault may be kept, the whole is a failure
    Unsafe,   // must not reach the archive at all
};

// `bytes` is the document as stored (UTF-8). `topName` is the name of the
// one element inside the root. `maxBytes` bounds the whole document.
XmlArchiveCheck CheckXmlArchive(const std::string& bytes, const char* topName, size_t maxBytes);

// As above, and Unsafe when an element inside the top one has a name that is
// not in `elementNames`. The check keeps a document's names to the ones its
// reader knows; which of them stands at which place is the archive's to
// compare (see below).
XmlArchiveCheck CheckXmlArchive(const std::string& bytes, const char* topName, size_t maxBytes,
                                std::initializer_list<std::string_view> elementNames);

// An XML input archive that reads as boost's own with its default flags, and
// compares each end tag with the name of the element the reader expects there
// as whole names: boost's comparison reads as many characters of the expected
// name as the tag has, past that name's end when the tag is longer. An
// element that is not the one expected at its place (a damaged or reordered
// document) is refused with boost's xml_archive_tag_mismatch, so its value
// never lands in another field.
template <class Archive, template <class> class Impl, class Stream>
class CheckedXmlArchive : public Impl<Archive> {
public:
    // Reads the archive's header unless `flags` holds no_header, as boost's
    // own archives do.
    explicit CheckedXmlArchive(Stream& stream, unsigned flags = 0)
        : Impl<Archive>(stream, flags | boost::archive::no_xml_tag_checking) {
        if ((flags & boost::archive::no_header) == 0) this->init();
    }

    // Called by boost after each named element: boost's own end (without its
    // comparison, turned off above), then the whole-name comparison.
    void load_end(const char* name);
};

// The narrow archive (text taken byte for byte) and the wide one (UTF-8).
class CheckedXmlIArchive
    : public CheckedXmlArchive<CheckedXmlIArchive, boost::archive::xml_iarchive_impl, std::istream> {
public:
    using CheckedXmlArchive::CheckedXmlArchive;
};

class CheckedXmlWIArchive
    : public CheckedXmlArchive<CheckedXmlWIArchive, boost::archive::xml_wiarchive_impl, std::wistream> {
public:
    using CheckedXmlArchive::CheckedXmlArchive;
};

// Reads a whole file into `bytes`: 0, or the errno of the open or read that
// failed, or EFBIG when it holds more than `maxBytes` (`bytes` is left empty
// then).
int ReadWholeFile(const std::string& path, size_t maxBytes, std::string& bytes);
// The same from an open file, from where it stands to its end (the file
// stays open).
int ReadWholeDescriptor(int fd, size_t maxBytes, std::string& bytes);
// The same; false for any failure.
bool ReadXmlArchiveFile(const std::string& path, size_t maxBytes, std::string& bytes);

// The document decoded for a wide archive reading from a string stream.
std::wstring XmlArchiveWideText(const std::string& bytes);

// Whether an XML document can hold the character: tab, line feed, carriage
// return, and the code points from blank on except the surrogates, U+FFFE
// and U+FFFF. The readers above refuse a document with any other character
// (a control character written raw, or as a character reference).
bool XmlCanHold(wchar_t c);

// The text without the characters an XML document cannot hold.
std::wstring XmlStorableText(std::wstring_view text);

// The bytes of a file holding the document a wide XML archive wrote into a
// string stream, as that archive stores it in a file stream (UTF-8 by
// boost's own converter), but without the characters XML cannot hold. The
// archive writes its markup in ASCII, so those are always characters of a
// value: a value is stored without them, and the document always reads back
// (a setting or title that holds an escape character otherwise makes its
// whole file unreadable). Throws std::runtime_error when the text cannot be
// encoded.
std::string XmlArchiveFileBytes(const std::wstring& document);

// Replaces the file at `path` whole or not at all
// (platform::File::ReplaceWhole) with the document `save` writes into a wide
// XML archive, stored as XmlArchiveFileBytes gives it. A replaced file keeps
// its mode and owner. False, with the file at `path` left as it was, when the
// document or the file could not be written.
bool SaveXmlWArchiveFile(const std::string& path, const std::function<void(boost::archive::xml_woarchive&)>& save);
