// orv-denoise: the plug-in's denoiser as a command-line filter.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/stream_frames.h"
#include "core/denoiser.h"
#include "cli/progress.h"
#include "cli/stats_csv.h"
#include "cli/video_io.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Fail(const std::string& message) { std::fprintf(stderr, "orv-denoise: %s\n", message.c_str()); }

void Note(const cli::Options& options, const std::string& message) {
    if (!options.quiet) std::fprintf(stderr, "orv-denoise: note: %s\n", message.c_str());
}

// Writing the output over the input would destroy frames before they are read.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return false;
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The whole process's processor time: the filter's threads all count.
double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Adds the time spent in its scope, elapsed and processor time of the
// process (which other busy processes do not inflate), to the totals. Only
// the filter runs in the scope, so the processor time is the filter's on
// all its threads.
class FilterClock {
public:
    FilterClock(double& elapsed, double& cpu)
        : elapsed_(elapsed), cpu_(cpu), cpuStart_(ProcessCpuSeconds()), start_(std::chrono::steady_clock::now()) {}
    ~FilterClock() {
        elapsed_ += Since(start_);
        cpu_ += ProcessCpuSeconds() - cpuStart_;
    }

private:
    double& elapsed_;
    double& cpu_;
    double cpuStart_;
    std::chrono::steady_clock::time_point start_;
};

int Run(const cli::Options& options) {
    const auto started = std::chrono::steady_clock::now();
    // Before any kernel table is chosen.
    base::LimitCpu(options.cpu);
    if (SameFile(options.input, options.output)) {
        Fail("input and output are the same file: '" + options.output + "'");
        return kExitFailure;
    }

    std::string error;
    cli::VideoReader reader;
    if (!reader.Open(options.input, options.kind, options.width, options.height, error)) {
        Fail(error);
        return kExitFailure;
    }
    // The high-quality filters take planes: 4:2:2 streams stay as they are stored.
    if (!core::TakesPackedFrames(options.filter.filter)) reader.KeepPlanar422();
    const cli::VideoFormat& format = reader.Format();
    // Narrower frames are refused below; a note about their columns would
    // only contradict that refusal.
    const bool plugin = options.filter.filter == core::FilterKind::kPlugin;
    if (options.filter.enabled && plugin && format.width >= 8 && format.width % 8 != 0) {
        Note(options, "width " + std::to_string(format.width) + " is not a multiple of 8: the rightmost " +
                          std::to_string(format.width % 8) + " columns pass through unfiltered");
    }

    std::vector<uint8_t> frame(format.FrameBytes());
    core::Denoiser denoiser;
    const bool filterReady = denoiser.Start(cli::ShapeOf(format), options.filter);
    const core::PlanarFrame planes = cli::FrameOf(format, frame.data());
    double filterSeconds = 0.0, filterCpuSeconds = 0.0;

    // The outputs are created once the first frame went through, so that a
    // refused stream or unreadable input leaves no half-made files behind.
    cli::VideoWriter writer;
    cli::StatsWriter stats;
    bool outputsOpen = false;
    auto openOutputs = [&]() {
        outputsOpen = true;
        if (!writer.Open(options.output, format, error)) return false;
        return options.statsPath.empty() || stats.Open(options.statsPath, error);
    };

    cli::ProgressLine progress(!options.quiet && isatty(STDERR_FILENO) != 0, reader.FrameCountHint());
    int status = kExitOk;
    int64_t framesIn = 0;
    int64_t frames = 0;  // written
    // Writes the finished frame now in `frame`, with its statistics.
    auto emit = [&]() {
        ++frames;
        if (!outputsOpen && !openOutputs()) return false;
        if (!options.statsPath.empty()) {
            cli::PlaneStats planeStats[3];
            cli::ReadStats(denoiser, planeStats);
            if (!stats.WriteFrame(frames, planeStats, error)) return false;
        }
        if (!writer.WriteFrame(frame.data(), error)) return false;
        progress.Update(frames, Since(started));
        return true;
    };
    bool drainable = true;  // false after a refusal or a write fault
    while (options.maxFrames < 0 || framesIn < options.maxFrames) {
        const cli::ReadResult read = reader.ReadFrame(frame.data(), error);
        if (read == cli::ReadResult::End) break;
        if (read == cli::ReadResult::Error) {
            status = kExitFailure;
            break;
        }
        ++framesIn;
        core::Denoiser::Outcome outcome = core::Denoiser::Outcome::kRefused;
        if (filterReady) {
            FilterClock clock(filterSeconds, filterCpuSeconds);
            outcome = denoiser.Push(planes, planes);
        }
        if (outcome == core::Denoiser::Outcome::kRefused) {
            error = "the denoiser refused " + std::to_string(format.width) + "x" + std::to_string(format.height) +
                    " frames (it needs rows of at least 8 pixels, at most 16384 per side, and memory for its planes)";
            status = kExitFailure;
            drainable = false;
            break;
        }
        if (outcome == core::Denoiser::Outcome::kReady && !emit()) {
            status = kExitFailure;
            drainable = false;
            break;
        }
    }
    // The look-ahead holds the last frames until it knows no more come; after
    // an input fault they still go out, as every frame before the fault does.
    if (drainable) {
        for (;;) {
            bool drained;
            {
                FilterClock clock(filterSeconds, filterCpuSeconds);
                drained = denoiser.Drain(planes);
            }
            if (!drained) break;
            if (!emit()) {
                status = kExitFailure;
                break;
            }
        }
    }
    if (status == kExitOk && !outputsOpen && !openOutputs()) status = kExitFailure;

    // The frames written so far are complete; make sure they reach the disk either way.
    std::string closeError;
    if (!writer.Close(closeError) && status == kExitOk) {
        error = closeError;
        status = kExitFailure;
    }
    if (!stats.Close(closeError) && status == kExitOk) {
        error = closeError;
        status = kExitFailure;
    }
    const double total = Since(started);
    progress.Finish(frames, total);
    if (status != kExitOk) Fail(error);

    if (options.bench) {
        const double filter = filterSeconds;
        const double cpu = filterCpuSeconds;
        auto rate = [frames](double seconds) { return seconds > 0.0 ? static_cast<double>(frames) / seconds : 0.0; };
        std::fprintf(stderr,
                     "orv-denoise: bench: frames=%" PRId64 " size=%dx%d threads=%d filter_s=%.6f filter_fps=%.1f "
                     "filter_cpu_s=%.6f filter_cpu_fps=%.1f total_s=%.6f total_fps=%.1f\n",
                     frames, format.width, format.height, static_cast<int>(denoiser.Threads()), filter, rate(filter),
                     cpu, rate(cpu), total, rate(total));
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away gives a write error with a message, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + 1, argv + argc);
    cli::Options options;
    std::string error;
    if (!cli::ParseCommandLine(args, options, error)) {
        Fail(error + " (see orv-denoise --help)");
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(cli::HelpText().c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::fputs(cli::VersionText().c_str(), stdout);
        return kExitOk;
    }
    return Run(options);
}
