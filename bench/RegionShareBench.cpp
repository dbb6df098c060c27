// Region Share benchmark, one mirroring program per run: draws a test pattern that changes 60
// times a second with a frame counter in its corner, starts the program given after "--",
// finds its window by title and reads the counter back from that window through the X server.
// Prints the frames shown per second, the latency from a change on screen to its appearance in
// the window, and the CPU time of the program (and of the X server, which does part of the
// work for both kinds of program) over the measured seconds.
//
//   region_share_bench --at X,Y --seconds S --warmup S --title TITLE [--xserver PID] -- PROGRAM ARGS...

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>

namespace {
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Each counter bit is drawn as a kBlock × kBlock square along the top edge, so the 2 × kBits = 32
// blocks cover x 0 to 511 and y 0 to 15 of the pattern.
constexpr int kBlock = 16;
constexpr int kBits = 16; // the counter, then its complement, so a torn read is never taken
// The painter thread's period is 1'000'000'000 / 60 = 16'666'666 ns, so a new counter value is
// drawn about every 16.7 ms.
constexpr int kPatternHz = 60;

// The defaults hold when a flag is not given; an xserver of 0 means no X server CPU time is
// measured and 0 is printed for it.
struct Options {
    int x = 16;
    int y = 16;
    double seconds = 20;
    double warmup = 3;
    std::string title;
    pid_t xserver = 0;
    std::vector<std::string> command;
};

// Ends the whole process with status 1, from whichever thread calls it.
[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "region_share_bench: %s\n", message.c_str());
    std::exit(1);
}

double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// only_if_exists is 0, so the atom is created when absent; a failed request yields XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// Waiting for a reply forces the server to handle every earlier request on this connection first,
// so the callers know their drawing or window setup has been processed.
void roundTrip(xcb_connection_t *c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The pattern: a grey field with a bar sweeping across it and the counter in the top-left
// corner, white blocks for ones and black for zeros.
class Pattern {
public:
    // The pattern uses a connection of its own, apart from the Reader's, because it is drawn from
    // the painter thread while the main thread reads. Override-redirect keeps a window manager
    // from moving or decorating the window; the values follow the mask's bit order, back pixel
    // first.
    Pattern(int x, int y)
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            fail("cannot connect to the X display");
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        const uint32_t values[] = {0x606060, 1};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(x), int16_t(y), kWidth, kHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_c, m_window);
        // The GC indices are used by role: 0 for zero blocks, 1 for one blocks, 2 to erase with
        // the background grey, 3 for the sweeping bar.
        for (int i = 0; i < 4; ++i) {
            m_gc[i] = xcb_generate_id(m_c);
            const uint32_t colours[] = {0x000000, 0xffffff, 0x606060, 0xe0a020};
            xcb_create_gc(m_c, m_gc[i], m_window, XCB_GC_FOREGROUND, &colours[i]);
        }
        roundTrip(m_c);
    }
    ~Pattern() { xcb_disconnect(m_c); }

    // Draws frame `n` and answers once the server has drawn it.
    Clock::time_point draw(uint32_t n)
    {
        const int barWidth = 24;
        // The bar steps 8 px per frame over kWidth / 8 = 240 positions. Adding 239 before the
        // modulo gives frame n − 1's position without going below zero: for n = 1, previous = 0
        // and current = 8. The erase covers only the old position, and the new bar is drawn over
        // the overlap, so the bar never goes missing.
        const int previous = int((n + kWidth / 8 - 1) % (kWidth / 8)) * 8;
        const int current = int(n % (kWidth / 8)) * 8;
        // Both rectangles start at y 40, below the 16 px counter row, so the bar never touches the
        // blocks that are read back.
        const xcb_rectangle_t erase{int16_t(previous), 40, uint16_t(barWidth), kHeight - 40};
        const xcb_rectangle_t bar{int16_t(current), 40, uint16_t(barWidth), kHeight - 40};
        xcb_poly_fill_rectangle(m_c, m_window, m_gc[2], 1, &erase);
        xcb_poly_fill_rectangle(m_c, m_window, m_gc[3], 1, &bar);
        // The low half holds the counter and the high half its complement: for n = 5, the low half
        // is 0x0005 and the high half is 0xfffa.
        const uint32_t word = (n & 0xffff) | ((~n & 0xffff) << kBits);
        std::vector<xcb_rectangle_t> ones, zeros;
        for (int bit = 0; bit < 2 * kBits; ++bit) {
            const xcb_rectangle_t block{int16_t(bit * kBlock), 0, kBlock, kBlock};
            ((word >> bit) & 1 ? ones : zeros).push_back(block);
        }
        // All ones go in one request and all zeros in another, so the counter changes with two
        // fills rather than 32.
        xcb_poly_fill_rectangle(m_c, m_window, m_gc[1], uint32_t(ones.size()), ones.data());
        xcb_poly_fill_rectangle(m_c, m_window, m_gc[0], uint32_t(zeros.size()), zeros.data());
        roundTrip(m_c);
        // The time is taken after the round trip, so latency is measured from when the server has
        // handled the drawing, not from when it was queued.
        return Clock::now();
    }

private:
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_window = 0;
    xcb_gcontext_t m_gc[4] = {};
};

// Reads the counter back from another program's window.
class Reader {
public:
    Reader()
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            fail("cannot connect to the X display");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_netName = atom(m_c, "_NET_WM_NAME");
        m_utf8 = atom(m_c, "UTF8_STRING");
    }
    ~Reader() { xcb_disconnect(m_c); }

    // The on-screen content rectangle of the first viewable top-level window titled `title`.
    bool find(const std::string &title)
    {
        // Only direct children of the root are searched, not deeper descendants.
        auto *tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr);
        if (!tree)
            return false;
        bool found = false;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            // _NET_WM_NAME is tried before WM_NAME, reading up to 256 32-bit units of any type;
            // the text must equal the title exactly.
            for (const xcb_atom_t property : {m_netName, xcb_atom_t(XCB_ATOM_WM_NAME)}) {
                auto *name = xcb_get_property_reply(
                    m_c, xcb_get_property(m_c, 0, children[i], property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
                const std::string text = name ? std::string(static_cast<const char *>(xcb_get_property_value(name)),
                                                            size_t(xcb_get_property_value_length(name)))
                                              : std::string();
                std::free(name);
                if (text != title)
                    continue;
                auto *attributes = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, children[i]), nullptr);
                const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(attributes);
                auto *geometry = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, children[i]), nullptr);
                // Translating the point (0, 0) into root coordinates gives the window's on-screen
                // top-left, which read() grabs from.
                auto *place = xcb_translate_coordinates_reply(
                    m_c, xcb_translate_coordinates(m_c, children[i], m_root, 0, 0), nullptr);
                if (viewable && geometry && place) {
                    m_x = place->dst_x;
                    m_y = place->dst_y;
                    m_w = geometry->width;
                    m_h = geometry->height;
                    found = true;
                }
                std::free(geometry);
                std::free(place);
                // After the first property that matches the title, the other property is skipped;
                // if that window was not usable, the search goes on with the next child.
                break;
            }
        }
        std::free(tree);
        return found;
    }

    // The counter the window shows, when it shows a whole one.
    std::optional<uint32_t> read()
    {
        // The window shows the 1920 × 1080 pattern stretched to its size.
        const double sx = double(m_w) / kWidth;
        const double sy = double(m_h) / kHeight;
        // The strip covers the scaled counter row, plus one pixel against truncation: a 960 × 540
        // window gives sx = 0.5, stripW = int(512 × 0.5) + 1 = 257 and stripH = int(16 × 0.5) + 1
        // = 9.
        const int stripW = int((2 * kBits * kBlock) * sx) + 1;
        const int stripH = int(kBlock * sy) + 1;
        // The grab is taken from the root at the window's position, so it reads what is actually
        // on screen there.
        auto *image = xcb_get_image_reply(
            m_c,
            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(m_x), int16_t(m_y), uint16_t(stripW),
                          uint16_t(stripH), ~0u),
            nullptr);
        if (!image)
            return std::nullopt;
        const auto *pixels = reinterpret_cast<const uint32_t *>(xcb_get_image_data(image));
        uint32_t word = 0;
        for (int bit = 0; bit < 2 * kBits; ++bit) {
            // Each bit is sampled at the scaled centre of its block and clamped into the strip;
            // with sx = 0.5, bit 3 is sampled at x = int((48 + 8) × 0.5) = 28.
            const int px = std::min(stripW - 1, int((bit * kBlock + kBlock / 2) * sx));
            const int py = std::min(stripH - 1, int(kBlock / 2 * sy));
            const uint32_t pixel = pixels[py * stripW + px];
            // Bits 8 to 15 of the pixel are taken as the green byte, and a value above 128 counts
            // as a white block.
            if (((pixel >> 8) & 0xff) > 128)
                word |= 1u << bit;
        }
        std::free(image);
        const uint32_t value = word & 0xffff;
        // A read is accepted only when the high half is the exact complement of the low half:
        // value 5 needs 0xfffa above it. A frame caught mid-update mixes halves and is rejected.
        if (((~word >> kBits) & 0xffff) != value)
            return std::nullopt;
        return value;
    }

private:
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_netName = 0;
    xcb_atom_t m_utf8 = 0;
    int m_x = 0, m_y = 0, m_w = kWidth, m_h = kHeight;
};

// Flags may come in any order before "--"; next() consumes the following argument or fails. A
// number that std::stod or std::stol cannot parse throws, and nothing here catches it.
Options parse(int argc, char **argv)
{
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                fail("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--at") {
            const std::string value = next();
            if (std::sscanf(value.c_str(), "%d,%d", &options.x, &options.y) != 2)
                fail("--at wants X,Y");
        } else if (arg == "--seconds") {
            options.seconds = std::stod(next());
        } else if (arg == "--warmup") {
            options.warmup = std::stod(next());
        } else if (arg == "--title") {
            options.title = next();
        } else if (arg == "--xserver") {
            options.xserver = pid_t(std::stol(next()));
        } else {
            fail("unknown option " + arg);
        }
    }
    // Everything after "--" is taken verbatim as the program and its arguments.
    for (; i < argc; ++i)
        options.command.emplace_back(argv[i]);
    if (options.command.empty() || options.title.empty())
        fail("usage: region_share_bench --at X,Y --seconds S --warmup S --title TITLE [--xserver PID] -- PROGRAM ARGS...");
    return options;
}

// The child searches PATH through execvp. If exec fails, it reports the error and leaves with
// _exit(127), so none of the parent's exit handlers run in the copy.
pid_t launch(const std::vector<std::string> &command)
{
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &part : command)
            argv.push_back(const_cast<char *>(part.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::perror("exec");
        _exit(127);
    }
    return pid;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}
} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);

    // The pattern runs on a clock of its own for the whole run.
    Pattern pattern(options.x, options.y);
    std::mutex drawnLock;
    // The map is keyed by the 16 bits the reader can see, so an entry is overwritten every 65536
    // frames. It is shared between the painter and main threads under drawnLock.
    std::map<uint32_t, Clock::time_point> drawn;
    std::atomic<bool> drawing{true};
    std::thread painter([&] {
        const auto period = std::chrono::nanoseconds(1'000'000'000 / kPatternHz);
        // Sleeping until absolute due times keeps the rate from drifting; after an overrun, the
        // due time is already past and the next frame is drawn at once.
        auto due = Clock::now();
        for (uint32_t n = 1; drawing; ++n) {
            const auto at = pattern.draw(n);
            {
                std::lock_guard<std::mutex> lock(drawnLock);
                drawn[n & 0xffff] = at;
            }
            due += period;
            std::this_thread::sleep_until(due);
        }
    });

    const pid_t program = launch(options.command);
    Reader reader;
    // The search gives up after 30 seconds, or as soon as the launched program has exited.
    const auto giveUp = Clock::now() + std::chrono::seconds(30);
    while (!reader.find(options.title)) {
        if (Clock::now() > giveUp || waitpid(program, nullptr, WNOHANG) == program)
            fail("no window titled \"" + options.title + "\" appeared");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The pattern keeps running through the warmup, and none of this time is measured.
    std::this_thread::sleep_for(std::chrono::duration<double>(options.warmup));
    // The window may have been moved while it settled.
    reader.find(options.title);

    // The CPU baselines are taken after the warmup, so the program's startup is not counted.
    const double cpuBefore = cpuSeconds(program);
    const double serverBefore = options.xserver ? cpuSeconds(options.xserver) : 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    std::optional<uint32_t> last;
    size_t shown = 0;
    std::vector<double> latencies;
    // The window is polled about every 2 ms plus the read's own time. A value counts as shown only
    // when it differs from the previous good read, so a frame seen twice counts once, and a frame
    // on screen for less than one poll can be missed.
    while (Clock::now() < end) {
        const auto value = reader.read();
        const auto seen = Clock::now();
        if (value && value != last) {
            last = value;
            ++shown;
            std::lock_guard<std::mutex> lock(drawnLock);
            // Latency is recorded only when the draw time is still known and is not later than the
            // moment of seeing.
            if (const auto it = drawn.find(*value); it != drawn.end() && it->second <= seen)
                latencies.push_back(std::chrono::duration<double, std::milli>(seen - it->second).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The actual elapsed time is used, which can exceed the requested seconds by up to one poll.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds(program) - cpuBefore;
    const double server = options.xserver ? cpuSeconds(options.xserver) - serverBefore : 0;

    // The program is terminated and reaped before the painter thread is told to stop, and the flag
    // is checked once per frame.
    kill(program, SIGTERM);
    waitpid(program, nullptr, 0);
    drawing = false;
    painter.join();

    double mean = 0;
    for (const double latency : latencies)
        mean += latency;
    mean = latencies.empty() ? 0 : mean / double(latencies.size());
    // fps is frames shown over measured seconds: 1140 frames in 20.0 s prints fps=57.00.
    std::printf("fps=%.2f frames=%zu latency_median_ms=%.1f latency_mean_ms=%.1f latency_p95_ms=%.1f "
                "cpu_seconds=%.3f xserver_cpu_seconds=%.3f seconds=%.2f\n",
                double(shown) / elapsed, shown, percentile(latencies, 0.5), mean, percentile(latencies, 0.95), cpu,
                server, elapsed);
    return 0;
}
