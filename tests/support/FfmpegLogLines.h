#pragma once
// What FFmpeg logs while an FfmpegLogLines lives: each call at `mostVerbose`
// or more severe, formatted as FFmpeg's own callback formats it (the
// context's "[name @ address] " before it, when the call names one). The
// callback is FFmpeg's own again afterwards, and the log level what it was.
// Calls may come from any thread.

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace testsupport {

class FfmpegLogLines {
public:
    explicit FfmpegLogLines(int mostVerbose = AV_LOG_TRACE) : m_mostVerbose(mostVerbose), m_level(av_log_get_level())
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Current() = this;
        av_log_set_callback(&Keep);
    }
    ~FfmpegLogLines()
    {
        av_log_set_callback(&av_log_default_callback);
        av_log_set_level(m_level);
        std::lock_guard<std::mutex> lock(Mutex());
        Current() = nullptr;
    }
    FfmpegLogLines(const FfmpegLogLines&) = delete;
    FfmpegLogLines& operator=(const FfmpegLogLines&) = delete;

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return m_lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        m_lines.clear();
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static FfmpegLogLines*& Current()
    {
        static FfmpegLogLines* current = nullptr;
        return current;
    }

    static void Keep(void* context, int level, const char* format, va_list args)
    {
        char line[1024];
        int prefix = 1;
        va_list copy;
        va_copy(copy, args);
        av_log_format_line(context, level, format, copy, line, sizeof line, &prefix);
        va_end(copy);
        std::lock_guard<std::mutex> lock(Mutex());
        if (Current() != nullptr && level <= Current()->m_mostVerbose)
            Current()->m_lines.push_back(line);
    }

    const int m_mostVerbose;
    const int m_level;
    std::vector<std::string> m_lines;
};

}  // namespace testsupport
