/*
 * Implements the sink interface with Qt Multimedia's QAudioOutput in push mode on the default
 * output device. Create builds an output for a PCM format once the device accepts that format.
 * Start opens the push device that Write feeds. Stop drops the device but keeps the output, and
 * Close drops both. BytesFree and IsIdle first process pending Qt events, so the output's state
 * reflects its notifications even on a thread with no event loop.
 */
#include "playback/AudioSink.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QIODevice>

namespace filters {

namespace {

// Maps the player's format onto Qt's: the sample size is given in bits, bytes × 8, so 2 bytes
// gives 16; byte order is not set.
QAudioFormat MakeAudioFormat(const AudioFormat& format)
{
    QAudioFormat result;
    result.setCodec("audio/pcm");
    result.setSampleType(format.isSigned ? QAudioFormat::SignedInt : QAudioFormat::UnSignedInt);
    result.setChannelCount(format.channels);
    result.setSampleRate(format.sampleRate);
    result.setSampleSize(format.bytesPerSample * 8);
    return result;
}

class QtAudioSink final : public IAudioSink {
public:
    ~QtAudioSink() override { Close(); }

    bool Create(const AudioFormat& format) override
    {
        Close();
        const QAudioDeviceInfo info = QAudioDeviceInfo::defaultOutputDevice();
        const QAudioFormat qtFormat = MakeAudioFormat(format);
        // Close has already dropped any earlier output, so a null device or an unsupported format
        // leaves the sink with no output at all.
        if (info.isNull() || !info.isFormatSupported(qtFormat))
            return false;
        m_output = std::make_unique<QAudioOutput>(info, qtFormat);
        return true;
    }

    bool Start() override
    {
        if (!m_output)
            return false;
        m_device = m_output->start();
        return m_device != nullptr && m_output->error() == QAudio::NoError;
    }

    void Stop() override
    {
        if (m_output)
            m_output->stop();
        // With no device, Write returns -1 and IsIdle returns true until the next Start.
        m_device = nullptr;
    }

    void Close() override
    {
        Stop();
        m_output.reset();
    }

    int32_t BytesFree() override
    {
        Pump();
        return m_output ? m_output->bytesFree() : 0;
    }

    int32_t PeriodSize() override { return m_output ? m_output->periodSize() : 0; }

    int64_t Write(const uint8_t* data, int64_t size) override
    {
        if (m_device == nullptr)
            return -1;
        // The device may take fewer bytes than it is given; the count it returns is what it took.
        return m_device->write(reinterpret_cast<const char*>(data), size);
    }

    int64_t ProcessedUSecs() override { return m_output ? m_output->processedUSecs() : 0; }

    bool IsIdle() override
    {
        if (m_device == nullptr)
            return true;
        // The output learns that its buffer ran empty through notifications.
        Pump();
        return m_output->state() == QAudio::IdleState;
    }

    bool HasError() override
    {
        if (!m_output)
            return false;
        const QAudio::Error error = m_output->error();
        // Only these three errors count as failures; an UnderrunError, which the output reports
        // when it merely runs dry, does not.
        return error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError;
    }

    void SetVolume(double volume) override
    {
        if (m_output)
            m_output->setVolume(volume);
    }

private:
    // The output lives on the audio thread, which has no event loop of its
    // own: its notifications are handed over here.
    static void Pump()
    {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    std::unique_ptr<QAudioOutput> m_output;
    QIODevice* m_device = nullptr;
};

}  // namespace

std::unique_ptr<IAudioSink> MakeQtAudioSink()
{
    return std::make_unique<QtAudioSink>();
}

}  // namespace filters
