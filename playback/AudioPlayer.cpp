/*
 * Decodes queued sound requests with libav into two PCM buffers and writes them to an audio sink,
 * driving an external clock from what has been played. Play and Stop change the request queue and
 * m_resetRequested under m_lock. Each pass of Run first honours a reset. It then fills the idle
 * buffer through FillBuffer and OpenNextRequest, which open sources in queue order. Service writes
 * the current buffer, swaps buffers once it is empty, and maps the sink's played time through the
 * segment list to media time. m_decoderState is 0 with no fill under way, 1 with a fill due, and 2
 * with a filled buffer waiting.
 */
#include "playback/AudioPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include "base/Log.h"

namespace filters {

namespace {

// FillBuffer stops decoding once this many bytes are pending, for example about 0.68 s of
// 2-channel 16-bit 48 kHz sound.
constexpr int32_t kDecodeAhead = 0x20000;
// Milliseconds by which a source's length may differ from the requested duration before
// OpenNextRequest empties the queue or cuts the source.
constexpr int64_t kLengthTolerance = 500;
constexpr auto kPassInterval = std::chrono::milliseconds(16);
// Sound the output may still hold when it counts as played: the rounding of
// its played time.
constexpr int64_t kDrainToleranceUs = 1000;
// How much longer than its unplayed sound lasts the output is given to play
// it before it is stopped all the same: enough for the sound system's own
// buffer, which outputs counting what they hand on do not report.
constexpr int64_t kDrainMarginMs = 1000;

QorLog::CDebug* Log()
{
    return getDefaultDebugInstance();
}

}  // namespace

void ConvertPlanarFloatToS16(const float* const* planes, int32_t channels, int32_t count, int16_t* out)
{
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t c = 0; c < channels; ++c) {
            const float scaled = planes[c][i] * 32767.0f;
            // Out of range (and NaN) would wrap to the opposite sign.
            int16_t value = 0;
            if (scaled >= 32767.0f)
                value = std::numeric_limits<int16_t>::max();
            else if (scaled <= -32768.0f)
                value = std::numeric_limits<int16_t>::min();
            else if (scaled == scaled)
                value = static_cast<int16_t>(scaled);
            *out++ = value;
        }
    }
}

// Records the decoder's format for StoreFrame and FillBuffer. Planar float arrives in the buffer
// as 16-bit integers, hence 2 bytes per sample. Any format not listed, or a missing channel count
// or rate, marks the source unsupported.
void AudioSource::OnStreamReset()
{
    m_sampleFormat = m_codecContext->sample_fmt;
    channels = m_codecContext->ch_layout.nb_channels;
    sampleRate = m_codecContext->sample_rate;
    planarFloat = false;
    m_supported = true;
    switch (m_sampleFormat) {
    case AV_SAMPLE_FMT_U8: bytesPerSample = 1; isSigned = 0; planar = false; break;
    case AV_SAMPLE_FMT_S16: bytesPerSample = 2; isSigned = 1; planar = false; break;
    case AV_SAMPLE_FMT_S32: bytesPerSample = 4; isSigned = 1; planar = false; break;
    case AV_SAMPLE_FMT_U8P: bytesPerSample = 1; isSigned = 0; planar = true; break;
    case AV_SAMPLE_FMT_S16P: bytesPerSample = 2; isSigned = 1; planar = true; break;
    case AV_SAMPLE_FMT_S32P: bytesPerSample = 4; isSigned = 1; planar = true; break;
    case AV_SAMPLE_FMT_FLTP:
        bytesPerSample = 2;
        isSigned = 1;
        planar = true;
        planarFloat = true;
        break;
    default: m_supported = false; break;
    }
    if (channels <= 0 || sampleRate <= 0)
        m_supported = false;
}

// Returns false only when the source is closed or no packet can be read, which FillBuffer takes as
// the end of the source. Packets of other streams are dropped but still count as progress.
bool AudioSource::DecodePacket(PcmBuffer& buffer)
{
    if (!IsOpen() || m_codecContext == nullptr)
        return false;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr || av_read_frame(m_formatContext, packet) < 0) {
        av_packet_free(&packet);
        return false;
    }
    if (packet->stream_index == m_streamIndex) {
        if (packet->dts != AV_NOPTS_VALUE)
            m_currentPts = std::max(m_currentPts, packet->dts);
        int sent = avcodec_send_packet(m_codecContext, packet);
        for (;;) {
            while (avcodec_receive_frame(m_codecContext, m_frame) == 0) {
                StoreFrame(buffer);
                av_frame_unref(m_frame);
            }
            // A decoder that was full takes the packet once emptied.
            if (sent != AVERROR(EAGAIN))
                break;
            sent = avcodec_send_packet(m_codecContext, packet);
            if (sent == AVERROR(EAGAIN))
                break;
        }
    }
    av_packet_free(&packet);
    return true;
}

// Frames whose format differs from the one OnStreamReset recorded are skipped, since one buffer
// holds one format.
bool AudioSource::StoreFrame(PcmBuffer& buffer)
{
    if (m_frame->format != m_sampleFormat || m_frame->ch_layout.nb_channels != channels ||
        m_frame->sample_rate != sampleRate || m_frame->nb_samples <= 0)
        return false;
    const AVRational tb = m_formatContext->streams[m_streamIndex]->time_base;
    if (tb.num <= 0 || tb.den <= 0)
        return false;
    // The end is in stream units; the count in samples.
    const int64_t left = std::max<int64_t>(0, m_endPts - m_currentPts);
    // Stream units to samples: with time base 1/1000 at 48000 Hz, 10 units left give
    // 10*1*48000/1000 = 480 samples, so a 1024-sample frame is cut to 480.
    const int64_t leftSamples = left * tb.num * sampleRate / tb.den;
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(m_frame->nb_samples, leftSamples));
    if (count <= 0) {
        m_currentPts = m_endPts;
        return true;
    }
    const int32_t bytes = bytesPerSample * channels * count;
    if (static_cast<size_t>(buffer.writePosition) + bytes > buffer.data.size())
        buffer.data.resize(static_cast<size_t>(buffer.writePosition) + bytes);
    uint8_t* out = buffer.data.data() + buffer.writePosition;
    if (planarFloat) {
        ConvertPlanarFloatToS16(reinterpret_cast<const float* const*>(m_frame->extended_data), channels, count,
                                reinterpret_cast<int16_t*>(out));
    } else if (planar) {
        // Planar integer samples are interleaved one sample at a time; packed ones are already
        // interleaved and copied whole.
        for (int32_t i = 0; i < count; ++i)
            for (int32_t c = 0; c < channels; ++c) {
                std::copy_n(m_frame->extended_data[c] + static_cast<size_t>(i) * bytesPerSample, bytesPerSample, out);
                out += bytesPerSample;
            }
    } else {
        std::copy_n(m_frame->extended_data[0], bytes, out);
    }
    buffer.writePosition += bytes;
    // Samples back to stream units: 480 samples at 48000 Hz with time base 1/1000 add
    // 480*1000/1/48000 = 10.
    m_currentPts += static_cast<int64_t>(count) * tb.den / tb.num / sampleRate;
    return true;
}

// A null sink is replaced by the Qt sink. Without startThread no thread is started, so passes run
// only where Run or RunPass is called.
AudioPlayer::AudioPlayer(std::unique_ptr<IAudioSink> sink, utils::TickSource ticks, bool startThread)
    : m_sink(sink ? std::move(sink) : MakeQtAudioSink())
    , m_ticks(std::move(ticks))
    , m_externalClock(std::make_shared<utils::ExternalClock>(m_ticks))
    , m_waitableClock(std::make_shared<utils::WaitableClock>(m_externalClock))
    , m_source(std::make_unique<AudioSource>())
{
    m_buffers[0].Empty();
    m_buffers[1].Empty();
    if (startThread)
        m_thread = std::thread([this] { Run(); });
}

// m_running is cleared under the lock so that Run's idle wait, whose test needs m_running, wakes.
// When a thread exists, Run closes the sink itself.
AudioPlayer::~AudioPlayer()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_running = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    else
        m_sink->Close();
}

// When current is already queued (for example, the next of the previous call) and no restart is
// asked, playing goes on uninterrupted. Otherwise the queue is cleared, the thread is asked to
// reset, and the clock restarts at 0. An empty current path clears the queue and queues nothing.
void AudioPlayer::Play(const AudioRequest& current, const AudioRequest& next, bool restart)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The thread sees what this call changes once the lock is released.
    m_wake.notify_all();
    const bool queued = std::find(m_requests.begin(), m_requests.end(), current) != m_requests.end();
    if (restart || !queued) {
        m_requests.clear();
        m_resetRequested = true;
        m_externalClock->UseInternalTime();
        restart = true;
    }
    if (current.path.empty())
        return;
    if (restart)
        m_externalClock->SetExternalTime(0);
    if (std::find(m_requests.begin(), m_requests.end(), current) == m_requests.end())
        m_requests.push_back(current);
    if (!next.path.empty() && std::find(m_requests.begin(), m_requests.end(), next) == m_requests.end())
        m_requests.push_back(next);
}

// The thread drops the source and output on its next pass; the clock meanwhile runs on its own
// time.
void AudioPlayer::Stop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
    m_resetRequested = true;
    m_externalClock->UseInternalTime();
    m_wake.notify_all();
}

// Applied by WriteToOutput on its next write to the sink.
void AudioPlayer::SetVolume(double volume)
{
    m_volume = std::clamp(volume, 0.0, 1.0);
    m_volumeChanged = true;
}

size_t AudioPlayer::QueuedRequests()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests.size();
}

void AudioPlayer::Run()
{
    while (m_running) {
        RunPass();
        ++m_threadPasses;
        std::unique_lock<std::mutex> lock(m_lock);
        // A pass with nothing queued, nothing buffered and no output would
        // find nothing to do: the thread sleeps until Play, Stop or the end
        // changes that (each under the lock, so no call goes unseen).
        const auto idle = [&] {
            return m_running && m_requests.empty() && !m_resetRequested && m_decoderState == 0 && !m_hasDevice &&
                   m_buffers[0].Pending() == 0 && m_buffers[1].Pending() == 0;
        };
        if (idle()) {
            m_wake.wait(lock, [&] { return !idle(); });
            continue;
        }
        lock.unlock();
        std::this_thread::sleep_for(kPassInterval);
    }
    m_sink->Close();
}

// A reset asked by Play or Stop is done under the lock, so no request arrives between dropping the
// source and clearing m_resetRequested. An exception passes over the current request instead of
// ending the thread.
void AudioPlayer::RunPass()
{
    try {
        if (m_resetRequested) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_source->MarkExhausted();
            ResetOutput();
        }
        // In state 2 the filled buffer waits for Service's swap, and nothing is decoded.
        if (m_decoderState == 1 || (m_decoderState == 0 && QueuedRequests() > 0))
            m_decoderState = FillBuffer(m_buffers[1 - m_current]);
        Service();
    } catch (const std::exception& e) {
        Log()->Warning("Audio playback failed: %s", e.what());
        PassOver();
    } catch (...) {
        Log()->Warning("Audio playback failed");
        PassOver();
    }
}

// The continue jumps to the loop condition, so an exhausted source leads straight to opening the
// next request. Returns 2 when anything was written, else 0, meaning nothing more to play.
int AudioPlayer::FillBuffer(PcmBuffer& buffer)
{
    buffer.Empty();
    buffer.outputStart = -1;
    do {
        if (m_source->IsExhausted())
            continue;
        const AudioFormat format{m_source->channels, m_source->sampleRate, m_source->bytesPerSample,
                                 m_source->isSigned != 0};
        // A source of another format ends this fill; it stays open and starts the next buffer,
        // which gets its own output.
        if (buffer.writePosition > 0 && !(format == buffer.Format()))
            break;
        buffer.channels = format.channels;
        buffer.sampleRate = format.sampleRate;
        buffer.bytesPerSample = format.bytesPerSample;
        buffer.isSigned = format.isSigned;
        // The buffer begins with a just-opened source, so outputStart carries its segment's start
        // for WriteToOutput's played offset.
        if (buffer.writePosition == 0 && m_sourceFresh && !m_segments.empty())
            buffer.outputStart = m_segments.back().outputStart;
        m_sourceFresh = false;
        bool decoded = true;
        while (buffer.Pending() < kDecodeAhead && (decoded = m_source->DecodePacket(buffer))) {
        }
        // A stream ending before its announced end is done all the same.
        if (!decoded)
            m_source->MarkExhausted();
    } while (OpenNextRequest());
    return buffer.writePosition > 0 ? 2 : 0;
}

// The request being played stays at the front of the queue, so Play can find it; it is popped only
// when the next one is taken.
bool AudioPlayer::OpenNextRequest()
{
    if (!m_source->IsExhausted())
        return false;
    AudioRequest request;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A restart waits for the next pass, which drops what was taken.
        if (m_resetRequested)
            return false;
        if (m_requestTaken && !m_requests.empty())
            m_requests.pop_front();
        if (!m_requests.empty()) {
            request = m_requests.front();
            m_requestTaken = true;
        }
    }
    if (request.path.empty())
        return false;
    if (request.duration <= 0) {
        Log()->Warning("Audio request without duration passed over: %s", request.path.c_str());
        return false;
    }
    if (!m_source->Open(request.path, request.streamTitle)) {
        Log()->Warning("No sound can be played from %s", request.path.c_str());
        return false;
    }
    if (!m_source->IsSupported()) {
        Log()->Warning("Unknown format (%d) of the sound of %s", m_source->GetSampleFormat(), request.path.c_str());
        m_source->Close();
        return false;
    }
    m_source->Seek(static_cast<double>(request.start));
    int64_t remaining = m_source->PtsToMilliseconds(m_source->GetEndPts()) -
                        m_source->PtsToMilliseconds(m_source->GetCurrentPts());
    if (remaining <= 0) {
        m_source->MarkExhausted();
        return false;
    }
    const int64_t d = request.duration;
    // Shorter than asked by more than the tolerance: the queue is emptied, so this request plays
    // last, and its segment keeps the requested length. Longer by more: the source is cut to the
    // duration. Asked 10000 ms with 9800 left, the segment is 9800 ms and the clock stretches it
    // to 10000.
    if (remaining + kLengthTolerance < d) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.clear();
        remaining = d;
    } else if (d < remaining - kLengthTolerance) {
        m_source->LimitDuration(d);
        remaining = m_source->PtsToMilliseconds(m_source->GetEndPts()) -
                    m_source->PtsToMilliseconds(m_source->GetCurrentPts());
        if (remaining <= 0) {
            m_source->MarkExhausted();
            return false;
        }
    }
    // Segments lie end to end on the output timeline: two of 9800 and 10000 ms start at 0 and
    // 9800.
    m_segments.push_back(AudioSegment{m_nextOutputStart, remaining, m_nextMediaStart, d});
    m_nextOutputStart += remaining;
    m_nextMediaStart += d;
    m_sourceFresh = true;
    return true;
}

void AudioPlayer::Service()
{
    PcmBuffer& current = m_buffers[m_current];
    if (!WriteToOutput(current)) {
        PassOver();
        return;
    }
    if (m_hasDevice) {
        if (m_sink->HasError()) {
            Log()->Warning("The sound output failed");
            PassOver();
            return;
        }
        // Played time counts from the first reading after Start, plus m_playedOffset where the
        // output was created mid-timeline.
        const int64_t processed = m_sink->ProcessedUSecs() / 1000;
        if (!m_processedBaseTaken) {
            m_processedBase = processed;
            m_processedBaseTaken = true;
        }
        const int64_t played = processed - m_processedBase + m_playedOffset;
        // Ended segments are dropped, then played time maps into the front one: outputStart 0,
        // length 9800, requested 10000, mediaStart 0, played 4900 gives 4900*10000/9800 = 5000.
        while (!m_segments.empty() && m_segments.front().outputStart + m_segments.front().length < played)
            m_segments.pop_front();
        if (!m_segments.empty()) {
            const AudioSegment& s = m_segments.front();
            const int64_t into = std::max<int64_t>(0, played - s.outputStart);
            m_externalClock->SetExternalTime(into * s.requestedLength / s.length + s.mediaStart);
        }
    }
    bool allWritten = false;
    // The emptied buffer becomes the one to fill and the filled one is played.
    if (current.Pending() == 0 && m_decoderState == 2) {
        m_decoderState = 1;
        m_current = 1 - m_current;
    } else if (current.Pending() == 0 && m_decoderState == 0) {
        std::lock_guard<std::mutex> guard(m_lock);
        allWritten = m_requestTaken && m_requests.empty() && !m_resetRequested;
        // Stopping the output discards what it holds: the end of the sound
        // would never be heard. Until it is played the segments stay and
        // the clock goes on following the sound.
        if (allWritten && OutputDrained()) {
            m_externalClock->UseInternalTime();
            ResetOutput();
        }
    }
    // Anything new to write (a request queued meanwhile) ends the wait.
    if (!allWritten)
        m_draining = false;
}

// The first call that finds sound unplayed starts a wait of that sound plus kDrainMarginMs: 250000
// µs unplayed gives 1250 ms. Later calls return true once that much tick time has passed. The
// unsigned tick difference stays right across wraparound.
bool AudioPlayer::OutputDrained()
{
    if (!m_hasDevice)
        return true;
    const int64_t unplayedUs = WrittenUSecs() - m_sink->ProcessedUSecs();
    if (unplayedUs <= kDrainToleranceUs && m_sink->IsIdle())
        return true;
    const uint32_t now = m_ticks();
    if (!m_draining) {
        m_draining = true;
        m_drainStart = now;
        m_drainLimit = std::max<int64_t>(0, unplayedUs) / 1000 + kDrainMarginMs;
        return false;
    }
    if (static_cast<int64_t>(static_cast<uint32_t>(now - m_drainStart)) < m_drainLimit)
        return false;
    Log()->Warning("The sound output did not play its last %lld ms in time",
                   static_cast<long long>(unplayedUs / 1000));
    return true;
}

// 192000 bytes of 2-channel 16-bit 48000 Hz sound give 1000000 µs; zero without a format.
int64_t AudioPlayer::WrittenUSecs() const
{
    const int64_t bytesPerSecond = static_cast<int64_t>(m_outputFormat.channels) * m_outputFormat.bytesPerSample *
                                   m_outputFormat.sampleRate;
    return bytesPerSecond > 0 ? m_writtenBytes * 1000000 / bytesPerSecond : 0;
}

// False on a failure, which Service answers with PassOver; an empty buffer writes nothing and
// leaves the volume pending.
bool AudioPlayer::WriteToOutput(PcmBuffer& buffer)
{
    if (buffer.Pending() <= 0)
        return true;
    const AudioFormat format = buffer.Format();
    if (!m_hasOutput || !(m_outputFormat == format)) {
        m_hasDevice = false;
        m_hasOutput = m_sink->Create(format);
        if (!m_hasOutput) {
            Log()->Warning("No sound output for %d channels at %d Hz, %d bits", format.channels, format.sampleRate,
                           format.bytesPerSample * 8);
            return false;
        }
        m_outputFormat = format;
        // outputStart is -1 when the buffer did not begin a segment, and played time then restarts
        // at 0.
        m_playedOffset = std::max<int64_t>(0, buffer.outputStart);
    }
    if (!m_hasDevice) {
        if (!m_sink->Start()) {
            Log()->Warning("The sound output cannot start");
            return false;
        }
        m_hasDevice = true;
        m_volumeChanged = true;
        m_processedBaseTaken = false;
        m_writtenBytes = 0;
    }
    // At most free/period writes: 10000 bytes free with a period of 4096 gives 2. A short chunk or
    // a short write ends the loop.
    const int32_t free = m_sink->BytesFree();
    const int32_t period = m_sink->PeriodSize();
    if (period < 1) {
        buffer.Empty();
    } else {
        for (int32_t i = 0; i < free / period; ++i) {
            const int32_t chunk = std::min(period, buffer.Pending());
            if (chunk <= 0)
                break;
            const int64_t written = m_sink->Write(buffer.data.data() + buffer.readPosition, chunk);
            if (written < 0)
                return false;
            buffer.readPosition += static_cast<int32_t>(written);
            m_writtenBytes += written;
            if (chunk < period || written < chunk)
                break;
        }
    }
    if (m_volumeChanged.exchange(false))
        m_sink->SetVolume(m_volume);
    return true;
}

// Both callers hold m_lock. Clearing m_requestTaken keeps the next OpenNextRequest from popping a
// request the caller queued.
void AudioPlayer::ResetOutput()
{
    m_segments.clear();
    m_nextOutputStart = 0;
    m_nextMediaStart = 0;
    m_sink->Stop();
    m_hasDevice = false;
    m_draining = false;
    m_playedOffset = 0;
    m_decoderState = 0;
    m_buffers[0].Empty();
    m_buffers[1].Empty();
    m_resetRequested = false;
    m_requestTaken = false;
}

// Unlike ResetOutput, it drops the output itself, so the next write recreates it. It keeps
// m_requestTaken, so the failed request is popped before the next is taken.
void AudioPlayer::PassOver()
{
    // The request being played is dropped (the next pass takes the next
    // one); pictures go on on the clock's own time.
    m_source->MarkExhausted();
    m_segments.clear();
    m_nextOutputStart = 0;
    m_nextMediaStart = 0;
    m_sink->Stop();
    m_hasDevice = false;
    m_draining = false;
    m_hasOutput = false;
    m_playedOffset = 0;
    m_decoderState = 0;
    m_buffers[0].Empty();
    m_buffers[1].Empty();
    m_externalClock->UseInternalTime();
}

}  // namespace filters
