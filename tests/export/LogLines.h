#pragma once
// The process log's lines from a LogLines' construction on, read back from
// the log file; the level is raised to messages while it lives and restored
// afterwards.

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/Log.h"
#include "support/TempDir.h"

namespace exporttest {

class LogLines {
public:
    LogLines() : m_logger(getDefaultDebugInstance()), m_level(m_logger->GetLevel())
    {
        if (m_level < 2)
            m_logger->SetLevel(2);
        // Unique in the log, which other runs of the tests may share: the
        // text read back is what follows the last one.
        m_mark = "export log test " + std::to_string(::getpid()) + " " + std::to_string(++s_count);
        m_logger->Message("%s", m_mark.c_str());
    }
    ~LogLines() { m_logger->SetLevel(m_level); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // The lines logged since the construction, from a copy of the log
    // flushed to `copy`.
    std::string Text(const std::string& copy)
    {
        EXPECT_TRUE(m_logger->FlushAndCopy(copy.c_str())) << m_logger->GetLogPath();
        const std::string text = gavex_test::ReadFileString(copy);
        const size_t at = text.rfind(m_mark);
        return at == std::string::npos ? std::string() : text.substr(at + m_mark.size());
    }

private:
    static inline int s_count = 0;
    QorLog::CDebug* m_logger;
    int m_level;
    std::string m_mark;
};

}  // namespace exporttest
