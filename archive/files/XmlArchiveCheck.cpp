#include "archive/files/XmlArchiveCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include <QString>
#include <QXmlStreamReader>
#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/detail/utf8_codecvt_facet.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_xml_grammar.hpp>
#include <boost/archive/impl/basic_xml_iarchive.ipp>
#include <boost/archive/impl/xml_iarchive_impl.ipp>
#include <boost/archive/impl/xml_wiarchive_impl.ipp>
#include <boost/archive/xml_archive_exception.hpp>

#include "platform/File.h"

namespace {

// Longest markup boost is given between a '<' and its '>': far above any tag
// an archive writes (names of a few dozen characters and four attributes).
constexpr size_t kMaxTagBytes = 1024;

bool TagsAreBounded(const std::string& bytes) {
    size_t at = 0;
    while ((at = bytes.find('<', at)) != std::string::npos) {
        const size_t close = bytes.find('>', at);
        const size_t end = close == std::string::npos ? bytes.size() : close;
        if (end - at > kMaxTagBytes) return false;
        if (close == std::string::npos) break;
        at = close + 1;
    }
    return true;
}

bool IsListed(QStringView name, const std::initializer_list<std::string_view>& names) {
    for (const std::string_view listed : names)
        if (name == QLatin1String(listed.data(), static_cast<int>(listed.size()))) return true;
    return false;
}

bool IsBlank(QStringView text) {
    for (const QChar c : text)
        if (!c.isSpace()) return false;
    return true;
}

XmlArchiveCheck CheckXmlArchiveNames(const std::string& bytes, const char* topName, size_t maxBytes,
                                     const std::initializer_list<std::string_view>* elementNames) {
    if (bytes.size() > maxBytes) return XmlArchiveCheck::Unsafe;
    if (std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) return XmlArchiveCheck::Unsafe;
    if (!TagsAreBounded(bytes)) return XmlArchiveCheck::Unsafe;

    // Judged as the text the archives read, UTF-8 whatever the declaration
    // says: a declared encoding the reader would honour (or fail to know and
    // pass bytes through) could hide characters the archive then takes in.
    QXmlStreamReader reader(QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())));
    const QString top = QString::fromLatin1(topName);
    int depth = 0;
    int topElements = 0;
    bool shaped = true;
    bool rootSeen = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1) {
                if (rootSeen || reader.name() != QLatin1String("boost_serialization")) shaped = false;
                rootSeen = true;
            } else if (depth == 2) {
                if (++topElements > 1 || reader.name() != top) shaped = false;
            } else if (elementNames != nullptr && !IsListed(reader.name(), *elementNames)) {
                return XmlArchiveCheck::Unsafe;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (depth == 1 && !IsBlank(reader.text())) shaped = false;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            // The archive's grammar has no place for these inside the root.
            if (depth >= 1) shaped = false;
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        // A document cut short is what an interrupted save leaves: safe to
        // read as far as it goes. Any other fault is not given to boost.
        return reader.error() == QXmlStreamReader::PrematureEndOfDocumentError ? XmlArchiveCheck::Damaged
                                                                               : XmlArchiveCheck::Unsafe;
    }
    return shaped && rootSeen && topElements == 1 ? XmlArchiveCheck::Sound : XmlArchiveCheck::Damaged;
}

}  // namespace

XmlArchiveCheck CheckXmlArchive(const std::string& bytes, const char* topName, size_t maxBytes) {
    return CheckXmlArchiveNames(bytes, topName, maxBytes, nullptr);
}

XmlArchiveCheck CheckXmlArchive(const std::string& bytes, const char* topName, size_t maxBytes,
                                std::initializer_list<std::string_view> elementNames) {
    return CheckXmlArchiveNames(bytes, topName, maxBytes, &elementNames);
}

int ReadWholeFile(const std::string& path, size_t maxBytes, std::string& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ReadWholeDescriptor(fd, maxBytes, bytes);
    ::close(fd);
    return error;
}

int ReadWholeDescriptor(int fd, size_t maxBytes, std::string& bytes) {
    bytes.clear();
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        bytes.reserve(std::min(static_cast<size_t>(info.st_size), maxBytes));
    int error = 0;
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) break;
        if (static_cast<size_t>(got) > maxBytes - bytes.size()) {
            error = EFBIG;
            break;
        }
        bytes.append(block, static_cast<size_t>(got));
    }
    if (error != 0) bytes.clear();
    return error;
}

bool ReadXmlArchiveFile(const std::string& path, size_t maxBytes, std::string& bytes) {
    return ReadWholeFile(path, maxBytes, bytes) == 0;
}

std::wstring XmlArchiveWideText(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())).toStdWString();
}

bool XmlCanHold(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x20) return u == 0x09 || u == 0x0A || u == 0x0D;
    if (u >= 0xD800 && u <= 0xDFFF) return false;
    return u != 0xFFFE && u != 0xFFFF && u <= 0x10FFFF;
}

std::wstring XmlStorableText(std::wstring_view text) {
    std::wstring kept;
    kept.reserve(text.size());
    for (const wchar_t c : text)
        if (XmlCanHold(c)) kept.push_back(c);
    return kept;
}

std::string XmlArchiveFileBytes(const std::wstring& document) {
    // The stream of a wide archive encodes through boost's UTF-8 converter,
    // which the archive sets on it.
    const std::wstring text = XmlStorableText(document);
    using Converter = std::codecvt<wchar_t, char, std::mbstate_t>;
    const std::locale utf8(std::locale::classic(), new boost::archive::detail::utf8_codecvt_facet);
    const Converter& converter = std::use_facet<Converter>(utf8);
    std::string bytes(text.size() * static_cast<size_t>(converter.max_length()), '\0');
    std::mbstate_t state{};
    const wchar_t* read = text.data();
    char* written = bytes.data();
    if (converter.out(state, text.data(), text.data() + text.size(), read, bytes.data(), bytes.data() + bytes.size(),
                      written) != std::codecvt_base::ok ||
        read != text.data() + text.size())
        throw std::runtime_error("the document cannot be encoded");
    bytes.resize(static_cast<size_t>(written - bytes.data()));
    return bytes;
}

bool SaveXmlWArchiveFile(const std::string& path, const std::function<void(boost::archive::xml_woarchive&)>& save) {
    try {
        return platform::File::ReplaceWhole(
            path,
            [&save](platform::File& file) {
                std::wostringstream text;
                {
                    // The archive closes the document when it goes.
                    boost::archive::xml_woarchive archive(text);
                    save(archive);
                }
                const std::string bytes = XmlArchiveFileBytes(text.str());
                file.Write(bytes.data(), bytes.size());
            },
            platform::File::ReplaceFlush::whenReplacing);
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// A byte or character of a name as the number it stands for, so that a
// narrow tag's bytes above 127 compare as bytes, and a wide tag's characters
// with the ASCII names of the reader.
template <class Char>
unsigned long CodeUnit(Char c) {
    return static_cast<std::make_unsigned_t<Char>>(c);
}

}  // namespace

template <class Archive, template <class> class Impl, class Stream>
void CheckedXmlArchive<Archive, Impl, Stream>::load_end(const char* name) {
    Impl<Archive>::load_end(name);
    if (name == nullptr) return;
    const auto& tag = this->gimpl->rv.object_name;
    const std::string_view expected(name);
    bool same = tag.size() == expected.size();
    for (size_t i = 0; same && i < tag.size(); ++i)
        same = CodeUnit(tag[i]) == CodeUnit(expected[i]);
    if (!same)
        throw boost::archive::xml_archive_exception(boost::archive::xml_archive_exception::xml_archive_tag_mismatch,
                                                    name);
}

// boost's archive templates, made for the two archives above as boost makes
// them for its own.
namespace boost::archive {
template class detail::archive_serializer_map<CheckedXmlIArchive>;
template class basic_xml_iarchive<CheckedXmlIArchive>;
template class xml_iarchive_impl<CheckedXmlIArchive>;
template class detail::archive_serializer_map<CheckedXmlWIArchive>;
template class basic_xml_iarchive<CheckedXmlWIArchive>;
template class xml_wiarchive_impl<CheckedXmlWIArchive>;
}  // namespace boost::archive

template class CheckedXmlArchive<CheckedXmlIArchive, boost::archive::xml_iarchive_impl, std::istream>;
template class CheckedXmlArchive<CheckedXmlWIArchive, boost::archive::xml_wiarchive_impl, std::wistream>;
