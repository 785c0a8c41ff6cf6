/*
 * Draws a binary number into each picture with an ffmpeg geq filter and reads it back by sampling
 * block centres. MakeNumberedVideo passes a black colour source through that filter and appends
 * the caller's encoder and container arguments. ReadPictureNumber and ReadPictureNumberRgb wrap a
 * plane in a sampling lambda for the shared ReadNumber, which asks BlockBit for both halves of
 * every column. DecodeNumberedPictures decodes a file with libavformat and libavcodec, converts
 * each frame to 8-bit grey with swscale, and reads its number together with its time and key flag.
 */
#include "support/PictureNumbers.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "support/RunProgram.h"

namespace testsupport {

namespace {

// Brightness of the block centre: the mean of a 5 x 5 patch, or -1 when the
// patch is neither clearly dark nor clearly bright.
template <typename Sample>
int BlockBit(const Sample& sample, int width, int height, int column, int row)
{
    // These are block centres: column c at (2c + 1) x width / 24, and rows at a quarter and three
    // quarters of the height. At 320 x 240, column 0 is at x 13, column 11 at x 306, and the rows
    // at y 60 and 180.
    const int cx = (2 * column + 1) * width / (2 * kPictureNumberBits);
    const int cy = (2 * row + 1) * height / 4;
    int sum = 0;
    int count = 0;
    for (int y = cy - 2; y <= cy + 2; ++y) {
        for (int x = cx - 2; x <= cx + 2; ++x) {
            // Patch pixels outside the picture are skipped; count stays 0 only when the whole
            // patch lies outside.
            if (x < 0 || y < 0 || x >= width || y >= height)
                continue;
            sum += sample(x, y);
            ++count;
        }
    }
    if (count == 0)
        return -1;
    const int mean = sum / count;
    // The filter draws 16 and 235, both far from the cut-offs. A mean between 90 and 165, such as
    // 128 from a blend or a broken decode, is unreadable.
    if (mean < 90)
        return 0;
    if (mean > 165)
        return 1;
    return -1;
}

template <typename Sample>
int ReadNumber(const Sample& sample, int width, int height)
{
    // Pictures too small for the block layout are rejected before any sampling.
    if (width < 2 * kPictureNumberBits || height < 8)
        return kNoNumber;
    int number = 0;
    for (int c = 0; c < kPictureNumberBits; ++c) {
        const int upper = BlockBit(sample, width, height, c, 0);
        const int lower = BlockBit(sample, width, height, c, 1);
        // The halves must be complements: both readable and different, or the whole picture reads
        // as kNoNumber.
        if (upper < 0 || lower < 0 || upper == lower)
            return kNoNumber;
        // The upper half carries the bit. For example, number 5 reads white in upper columns 0 and
        // 2.
        number |= upper << c;
    }
    return number;
}

}  // namespace

std::string PictureNumberFilter()
{
    // bit c of N, c the block column under X; studio black and white.
    const std::string bit = "mod(floor(N/pow(2,floor(X*" + std::to_string(kPictureNumberBits) + "/W))),2)";
    // Luma is 16 + 219 x bit, so 16 for 0 and 235 for 1, with the lower half inverted and neutral
    // chroma. For example, picture N = 6 in column 1 gives floor(6 / 2) mod 2 = 1: upper white,
    // lower black. Only 12 columns exist, so picture 4096 reads back as 0.
    return "format=yuv420p,geq=lum='16+219*if(lt(Y,H/2)," + bit + ",1-" + bit + ")':cb=128:cr=128";
}

bool MakeNumberedVideo(const std::string& path, int frames, int rate, const std::vector<std::string>& encoderArgs,
                       int width, int height, const std::vector<std::string>& containerArgs)
{
    // The integer rate becomes text, with no extra inputs.
    return MakeNumberedVideo(path, frames, std::to_string(rate), encoderArgs, {}, width, height, containerArgs);
}

bool MakeNumberedVideo(const std::string& path, int frames, const std::string& rate,
                       const std::vector<std::string>& encoderArgs, const std::vector<std::string>& extraInputs,
                       int width, int height, const std::vector<std::string>& containerArgs)
{
    // Input options must precede their -i. Extra inputs follow so the pictures stay input 0, and
    // the output options and path come after every input.
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "color=c=black:size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate};
    args.insert(args.end(), extraInputs.begin(), extraInputs.end());
    const std::vector<std::string> pictures = {"-frames:v", std::to_string(frames), "-vf", PictureNumberFilter(),
                                               "-pix_fmt", "yuv420p"};
    args.insert(args.end(), pictures.begin(), pictures.end());
    args.insert(args.end(), encoderArgs.begin(), encoderArgs.end());
    args.insert(args.end(), containerArgs.begin(), containerArgs.end());
    args.push_back(path);
    return gavex_test::RunFfmpeg(args);
}

int ReadPictureNumber(const uint8_t* luma, int stride, int width, int height)
{
    if (!luma)
        return kNoNumber;
    // Reads the byte at row y, column x; stride may exceed width.
    return ReadNumber([&](int x, int y) { return int(luma[size_t(y) * size_t(stride) + size_t(x)]); }, width, height);
}

int ReadPictureNumberRgb(const uint8_t* pixels, int stride, int width, int height, int bytesPerPixel)
{
    if (!pixels || (bytesPerPixel != 3 && bytesPerPixel != 4))
        return kNoNumber;
    // The drawn pictures have neutral chroma, so green follows the brightness the blocks encode.
    return ReadNumber(
        [&](int x, int y) { return int(pixels[size_t(y) * size_t(stride) + size_t(x) * size_t(bytesPerPixel) + 1]); },
        width, height);
}

std::vector<NumberedPicture> DecodeNumberedPictures(const std::string& path)
{
    std::vector<NumberedPicture> pictures;
    AVFormatContext* format = nullptr;
    // Nothing else is allocated yet, so this early return needs no cleanup.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return pictures;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVFrame* grey = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwsContext* scaler = nullptr;
    const AVCodec* decoder = nullptr;
    int index = -1;
    AVStream* stream = nullptr;
    int64_t start = 0;

    // Drains every frame the decoder has ready; it is called after each accepted packet and once
    // after the flush.
    auto take = [&]() {
        while (avcodec_receive_frame(codec, frame) == 0) {
            NumberedPicture picture;
            picture.key = frame->key_frame != 0;
            const int64_t pts = frame->best_effort_timestamp;
            // The time is converted from the stream's time base to ms; frames without a time keep
            // 0. For example, time base 1/90000 and pts - start 9000 give 100 ms.
            if (pts != AV_NOPTS_VALUE)
                picture.timeMs = av_rescale_q(pts - start, stream->time_base, AVRational{1, 1000});
            // The cached context is rebuilt only when size or format changes; SWS_POINT converts
            // to grey at the same size without filtering.
            scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format),
                                          frame->width, frame->height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr,
                                          nullptr);
            // The grey buffer is reallocated on a size change. If allocation fails, data[0] stays
            // null, reading is skipped, and the number stays kNoNumber.
            if (scaler && (grey->width != frame->width || grey->height != frame->height)) {
                av_frame_unref(grey);
                grey->format = AV_PIX_FMT_GRAY8;
                grey->width = frame->width;
                grey->height = frame->height;
                av_frame_get_buffer(grey, 32);
            }
            if (scaler && grey->data[0]) {
                sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, grey->data, grey->linesize);
                picture.number = ReadPictureNumber(grey->data[0], grey->linesize[0], grey->width, grey->height);
            }
            // Unreadable pictures are still appended, so the list keeps decode output order and
            // count.
            pictures.push_back(picture);
            av_frame_unref(frame);
        }
    };

    // Every local is declared above, because a goto may not jump past initialisations into their
    // scope.
    if (avformat_find_stream_info(format, nullptr) < 0)
        goto done;
    index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder)
        goto done;
    stream = format->streams[index];
    start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, stream->codecpar) < 0)
        goto done;
    // Gives the decoder the stream's time base, in which best_effort_timestamp is then reported.
    codec->pkt_timebase = stream->time_base;
    if (avcodec_open2(codec, decoder, nullptr) < 0)
        goto done;
    // Packets of other streams are dropped, and a packet the decoder rejects skips take.
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0)
            take();
        av_packet_unref(packet);
    }
    // A null packet puts the decoder into draining, so pictures it still holds back come out.
    avcodec_send_packet(codec, nullptr);
    take();

done:
    // Each free accepts null, so every early exit shares this cleanup.
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&grey);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return pictures;
}

}  // namespace testsupport
