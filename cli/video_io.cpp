/*
 * Moves frames between a file or standard stream and one caller buffer. VideoReader reads the
 * YUV4MPEG2 header at start. For each frame it checks the FRAME line, reads exactly the stream's
 * bytes, and converts to packed 4:2:2 through its planar_ scratch unless the format is planar.
 * VideoWriter mirrors this: it repeats the input's header and converts back. Each side closes only
 * files it opened itself. Planar() and FrameBytes() depend on planar422, so KeepPlanar422 must
 * come before the first read and before the format is handed to the writer.
 */
#include "cli/video_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace cli {

namespace {

constexpr char kFrameLine[] = "FRAME\n";
// sizeof counts the terminating NUL, so one is subtracted: six bytes go out per frame.
constexpr size_t kFrameLineBytes = sizeof(kFrameLine) - 1;

std::string DisplayName(const std::string& path, const char* stdName) { return path == "-" ? stdName : path; }

// Size of the open file when it is a regular file, -1 otherwise (pipes, terminals).
int64_t RegularFileSize(FILE* file) {
    struct stat st;
    // Pipes and terminals give -1, which leaves the frame count unknown.
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace

size_t VideoFormat::HostFrameBytes() const {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Host frames use 3 bytes per pixel for BGR24 and 2 for packed 4:2:2; 720x576 packed is 829440
    // bytes.
    return pixels * (kind == StreamKind::Bgr24 ? 3 : 2);
}

size_t VideoFormat::StreamFrameBytes() const {
    if (kind == StreamKind::Y4m) return PlanarFrameBytes(y4m.chroma, width, height);
    return HostFrameBytes();
}

void VideoReader::KeepPlanar422() {
    format_.planar422 = true;
    // A format that is now planar is read straight into the caller's buffer, so the conversion
    // scratch is freed.
    if (format_.Planar()) planar_.clear();
}

bool VideoFormat::Planar() const {
    return kind == StreamKind::Y4m &&
           (y4m.chroma == Chroma::k420 || y4m.chroma == Chroma::kMono || (planar422 && y4m.chroma == Chroma::k422));
}

std::string VideoFormat::Describe() const {
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    switch (kind) {
        case StreamKind::Y4m: return size + " YUV4MPEG2 " + ChromaName(y4m.chroma);
        case StreamKind::Yuyv422: return size + " raw yuyv422";
        case StreamKind::Bgr24: return size + " raw bgr24";
    }
    return size;
}

VideoReader::~VideoReader() {
    if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

bool VideoReader::Open(const std::string& path, StreamKind kind, int width, int height, std::string& error) {
    FILE* file = stdin;
    if (path != "-") {
        file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            error = "cannot open input '" + path + "': " + std::strerror(errno);
            return false;
        }
    }
    const bool ok = Attach(file, DisplayName(path, "standard input"), kind, width, height, error);
    // Ownership is set after Attach, which clears it. A file opened here is therefore closed by
    // the destructor even when its header is refused.
    ownsFile_ = path != "-";  // closed with the reader, also after a failed start
    return ok;
}

bool VideoReader::Attach(FILE* file, const std::string& name, StreamKind kind, int width, int height,
                         std::string& error) {
    // Reattaching closes a previously owned file before the new one replaces it.
    if (ownsFile_ && file_ != nullptr) std::fclose(file_);
    file_ = file;
    ownsFile_ = false;
    name_ = name;
    frames_ = 0;
    frameCountHint_ = -1;
    return Start(kind, width, height, error);
}

bool VideoReader::Start(StreamKind kind, int width, int height, std::string& error) {
    // Resetting format_ also clears planar422, so KeepPlanar422 has to be called again after each
    // start.
    format_ = VideoFormat{};
    format_.kind = kind;
    int64_t headerBytes = 0;
    size_t perFrame = 0;
    if (kind == StreamKind::Y4m) {
        std::string line;
        switch (ReadLine(line)) {
            case LineResult::Ok: break;
            case LineResult::EndOfInput:
                error = name_ + ": " + (std::ferror(file_) ? ReadErrorText() : "empty input, no YUV4MPEG2 header");
                return false;
            case LineResult::Truncated:
            case LineResult::TooLong:
                // No newline before the end or within the length limit means there is no header
                // line at all, so the message points to the raw-input options.
                error = name_ + ": not a YUV4MPEG2 stream (no header line; raw frames need --size and --format)";
                return false;
        }
        std::string why;
        if (!ParseY4mHeader(line, format_.y4m, why)) {
            error = name_ + ": " + why;
            return false;
        }
        format_.width = format_.y4m.width;
        format_.height = format_.y4m.height;
        planar_.resize(format_.Planar() ? 0 : format_.StreamFrameBytes());
        // The +1 counts the newline that ReadLine dropped.
        headerBytes = static_cast<int64_t>(line.size()) + 1;
        // The hint assumes bare six-byte FRAME lines.
        perFrame = format_.StreamFrameBytes() + kFrameLineBytes;
    } else {
        format_.width = width;
        format_.height = height;
        perFrame = format_.StreamFrameBytes();
    }
    const int64_t size = RegularFileSize(file_);
    if (size >= 0 && perFrame > 0) {
        // Counted from the current position, so a stream read from a pipe earlier is counted right too.
        int64_t consumed = std::ftell(file_);
        // When ftell fails, the header just read is taken as everything consumed.
        if (consumed < 0) consumed = headerBytes;
        // Integer division drops a trailing partial frame: an 8294400-byte raw yuyv422 720x576
        // file read from its start gives 10.
        frameCountHint_ = (size - consumed) / static_cast<int64_t>(perFrame);
    }
    return true;
}

VideoReader::LineResult VideoReader::ReadLine(std::string& line) {
    line.clear();
    for (;;) {
        int c = std::getc(file_);
        if (c == EOF) return line.empty() ? LineResult::EndOfInput : LineResult::Truncated;
        if (c == '\n') return LineResult::Ok;
        // The check comes before the byte is stored, so a line of exactly kMaxY4mLine bytes is
        // accepted and one byte more is TooLong.
        if (line.size() == kMaxY4mLine) return LineResult::TooLong;
        line.push_back(static_cast<char>(c));
    }
}

bool VideoReader::ReadExact(uint8_t* data, size_t bytes, size_t& got) {
    // A short count means either end of input or an error; callers tell the two apart with ferror.
    got = std::fread(data, 1, bytes, file_);
    return got == bytes;
}

// errno is read when this is called, so it must come straight after the failing call.
std::string VideoReader::ReadErrorText() const { return std::string("read error: ") + std::strerror(errno); }

ReadResult VideoReader::ReadFrame(uint8_t* hostFrame, std::string& error) {
    const int64_t number = frames_ + 1;  // counted from 1 in messages
    const std::string where = name_ + ": frame " + std::to_string(number);
    const bool convert = format_.kind == StreamKind::Y4m && !format_.Planar();
    // Frames that need conversion land in planar_ first; all others go straight into the caller's
    // buffer.
    uint8_t* target = convert ? planar_.data() : hostFrame;
    const size_t bytes = format_.StreamFrameBytes();

    if (format_.kind == StreamKind::Y4m) {
        std::string line;
        switch (ReadLine(line)) {
            case LineResult::Ok: break;
            case LineResult::EndOfInput:
                if (std::ferror(file_)) {
                    error = where + ": " + ReadErrorText();
                    return ReadResult::Error;
                }
                // A clean end where a FRAME line would start is the normal end of a YUV4MPEG2
                // stream.
                return ReadResult::End;
            case LineResult::Truncated:
                error = where + " is truncated (the input ends inside its FRAME line); it was not written";
                return ReadResult::Error;
            case LineResult::TooLong:
                error = where + ": FRAME line longer than " + std::to_string(kMaxY4mLine) + " bytes";
                return ReadResult::Error;
        }
        if (!IsY4mFrameLine(line)) {
            // At most 16 bytes are shown, with control and non-ASCII bytes replaced by '?', so the
            // message stays one printable line.
            std::string shown = line.substr(0, 16);
            for (char& c : shown) {
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
            }
            error = where + ": expected a FRAME line, found '" + shown + "' (the stream is corrupt)";
            return ReadResult::Error;
        }
    }

    size_t got = 0;
    if (!ReadExact(target, bytes, got)) {
        if (std::ferror(file_)) {
            error = where + ": " + ReadErrorText();
            return ReadResult::Error;
        }
        // Raw streams have no FRAME line, so zero bytes at a frame boundary is their end. For
        // YUV4MPEG2 the FRAME line was already read, so zero bytes there is truncation.
        if (got == 0 && format_.kind != StreamKind::Y4m) return ReadResult::End;
        error = where + " is truncated (" + std::to_string(got) + " of " + std::to_string(bytes) +
                " bytes); it was not written";
        return ReadResult::Error;
    }
    if (convert) PlanarToPacked(format_.y4m.chroma, format_.width, format_.height, planar_.data(), hostFrame);
    // frames_ counts complete frames only, which keeps the frame numbers in error messages right.
    ++frames_;
    return ReadResult::Frame;
}

VideoWriter::~VideoWriter() {
    if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

bool VideoWriter::Open(const std::string& path, const VideoFormat& format, std::string& error) {
    FILE* file = stdout;
    if (path != "-") {
        file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            error = "cannot create output '" + path + "': " + std::strerror(errno);
            return false;
        }
    }
    // Only real paths are owned; standard output is flushed by Close but never closed.
    ownsFile_ = path != "-";
    file_ = file;
    name_ = DisplayName(path, "standard output");
    return Start(format, error);
}

bool VideoWriter::Attach(FILE* file, const std::string& name, const VideoFormat& format, std::string& error) {
    file_ = file;
    ownsFile_ = false;
    name_ = name;
    return Start(format, error);
}

bool VideoWriter::Start(const VideoFormat& format, std::string& error) {
    format_ = format;
    if (format_.kind != StreamKind::Y4m) return true;
    // planar_ serves as the packed-to-planar scratch and is sized only when frames need
    // converting.
    planar_.resize(format_.Planar() ? 0 : format_.StreamFrameBytes());
    // The input's header goes out unchanged: same size, rate, aspect, interlacing and chroma.
    const std::string header = format_.y4m.line + "\n";
    return Put(header.data(), header.size(), error);
}

bool VideoWriter::Put(const void* data, size_t bytes, std::string& error) {
    if (std::fwrite(data, 1, bytes, file_) == bytes) return true;
    error = name_ + ": write error: " + std::strerror(errno);
    return false;
}

bool VideoWriter::WriteFrame(const uint8_t* hostFrame, std::string& error) {
    // Raw output writes the packed host frame unchanged, with no frame marker.
    if (format_.kind != StreamKind::Y4m) return Put(hostFrame, format_.HostFrameBytes(), error);
    // Planar frames are already in stream layout. The && stops at the first failed write, so error
    // holds that failure's message.
    if (format_.Planar()) return Put(kFrameLine, kFrameLineBytes, error) && Put(hostFrame, format_.FrameBytes(), error);
    PackedToPlanar(format_.y4m.chroma, format_.width, format_.height, hostFrame, planar_.data());
    return Put(kFrameLine, kFrameLineBytes, error) && Put(planar_.data(), planar_.size(), error);
}

bool VideoWriter::Close(std::string& error) {
    if (file_ == nullptr) return true;
    bool ok = std::fflush(file_) == 0;
    if (!ok) error = name_ + ": write error: " + std::strerror(errno);
    if (ownsFile_) {
        // A close failure is reported only when the flush succeeded, which keeps the first error's
        // message.
        if (std::fclose(file_) != 0 && ok) {
            ok = false;
            error = name_ + ": write error: " + std::strerror(errno);
        }
    }
    // Clearing file_ makes a second Close and the destructor do nothing.
    file_ = nullptr;
    return ok;
}

}  // namespace cli
