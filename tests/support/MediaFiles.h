// Media files made by the ffmpeg tool at test time, and the recinfo text that
// exported media files carry in their "comment". Header-only: the suites and
// benchmarks that include it link the media library (boost serialization,
// Crypto++) themselves.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/xml_oarchive.hpp>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include "archive/fs/RecInfo.h"
#include "support/RunProgram.h"

namespace gavex_test {

// Arguments of a test picture source of `seconds` at `rate` frames per
// second, as ffmpeg's input number `input` is concerned.
inline std::vector<std::string> TestVideoInput(double seconds, int rate = 10, const std::string& size = "64x48")
{
    return {"-f", "lavfi", "-t", std::to_string(seconds), "-i",
            "testsrc2=size=" + size + ":rate=" + std::to_string(rate)};
}

inline std::vector<std::string> TestAudioInput(double seconds)
{
    return {"-f", "lavfi", "-t", std::to_string(seconds), "-i", "sine=frequency=440:sample_rate=8000"};
}

// The recinfo document as the exporting program writes it.
inline std::string RecInfoXml(const VindaraFileSystem::AviFileData& data)
{
    std::ostringstream out;
    {
        boost::archive::xml_oarchive archive(out);
        archive << boost::serialization::make_nvp("recinfo", data);
    }
    return out.str();
}

inline std::string Base64Encode(const std::string& bytes)
{
    std::string encoded;
    CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded), false));
    return encoded;
}

}  // namespace gavex_test
