#pragma once

// What the tests of windowless runs share: the built program run with a
// command line, the local time form of its time arguments, the number drawn
// into a frame it saved, and a source opened as the player opens it.

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <QImage>
#include <QString>

#include "FSImplementation/VindaraFileSystemFactory.h"
#include "support/PictureNumbers.h"

namespace windowless {

// Runs the program with these arguments, its output into `log`; its exit
// code, -1 when it did not end normally. A `runner` starts the program (a
// command that runs the one after it, as setpriv(1) runs it as another user).
inline int RunPlayer(const std::string& arguments, const std::string& log, const std::string& runner = {})
{
    const std::string command = (runner.empty() ? std::string() : runner + " ") + GAVEX_PLAYER_PROGRAM + " " +
                                arguments + " > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::tm LocalTm(int64_t unixMs)
{
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return tm;
}

// "YYYY-MM-DD HH:MM:SS.mmm", local time: the form of --time, --from and --to.
inline std::string TimeArgument(int64_t unixMs)
{
    const std::tm tm = LocalTm(unixMs);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unixMs % 1000));
    return text;
}

// The name of a channel's frame saved into a folder: "DD-MM-YYYY
// HH-MM-SS-mmm <channel>.jpg", local time.
inline std::string ShotName(int64_t unixMs, int channel)
{
    const std::tm tm = LocalTm(unixMs);
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d-%02d-%02d-%03d ", tm.tm_mday, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unixMs % 1000));
    return text + std::to_string(channel) + ".jpg";
}

// The picture number drawn into a saved frame; -1 when the file is no
// picture.
inline int SavedPictureNumber(const std::string& path)
{
    const QImage image = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return -1;
    return testsupport::ReadPictureNumberRgb(image.constBits(), image.bytesPerLine(), image.width(), image.height(), 4);
}

// An archive or folder opened and read in full (its indexes loaded); null
// when it does not open.
inline boost::shared_ptr<Storage::IVindaraFileSystem> OpenSource(const std::string& source)
{
    auto opened = Storage::CreateVindaraFileSystem(source);
    if (opened)
        opened->Initialize(false);
    return opened && opened->IsOpened() ? opened : nullptr;
}

}  // namespace windowless
