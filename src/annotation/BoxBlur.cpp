#include "annotation/BoxBlur.h"

#include <QList>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// All applications of the box run in one sweep down the block: each application keeps the
// row-blurred copies of the 2r + 2 rows its column sums need in a small ring and hands its
// output rows to the next one, so the block is read and written once, in place, whatever
// `times` is. Sums of up to 255 × 15 fit in 16 bits, so radii up to 7 (the ones the editor
// uses) take a vectorised path with the division done as a multiplication; larger radii take
// plain 32-bit sums.

namespace {

constexpr int fastRadiusLimit = 7;
constexpr int minimumBandRows = 128;
constexpr int minimumParallelPixels = 512 * 512;

// floor(x / window) for every x up to 255 × window + radius, as (x × magic) >> 16. Exact for
// windows below 16: the error stays under window / 256 < 1 / window.
struct Divider {
    explicit Divider(int radius)
        : radius(radius)
        , window(2 * radius + 1)
        , magic(quint16((65536 + window - 1) / window))
    {
    }
    quint16 divide(quint32 sum) const { return quint16(((sum + quint32(radius)) * magic) >> 16); }

    int radius;
    int window;
    quint16 magic;
};

// Yields the rows of the block from a first row on, one at a time and in order.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual const uchar *next() = 0;
};

// The block's own rows of one band come from the image (each is read before it is written);
// rows of the neighbouring bands come from copies taken before any band started.
class BandInput final : public RowSource {
public:
    BandInput(const uchar *pixels, qsizetype bytesPerLine, int bandTop, int bandBottom, int firstRow,
              const std::vector<uchar> *above, int aboveFirstRow, const std::vector<uchar> *below, qsizetype rowBytes)
        : m_pixels(pixels)
        , m_bytesPerLine(bytesPerLine)
        , m_bandTop(bandTop)
        , m_bandBottom(bandBottom)
        , m_row(firstRow)
        , m_above(above)
        , m_aboveFirstRow(aboveFirstRow)
        , m_below(below)
        , m_rowBytes(rowBytes)
    {
    }

    const uchar *next() override
    {
        const int row = m_row++;
        if (row < m_bandTop)
            return m_above->data() + (row - m_aboveFirstRow) * m_rowBytes;
        if (row >= m_bandBottom)
            return m_below->data() + (row - m_bandBottom) * m_rowBytes;
        return m_pixels + row * m_bytesPerLine;
    }

private:
    const uchar *m_pixels;
    qsizetype m_bytesPerLine;
    int m_bandTop;
    int m_bandBottom;
    int m_row;
    const std::vector<uchar> *m_above;
    int m_aboveFirstRow;
    const std::vector<uchar> *m_below;
    qsizetype m_rowBytes;
};

// One row blurred along x: out[x] = (sum of the 2r + 1 pixels around x, clamped) / window.
void blurRow(const uchar *in, uchar *out, int width, const Divider &divider)
{
    const int r = divider.radius;
    quint32 sum[4];
    for (int c = 0; c < 4; ++c) {
        quint32 s = quint32(r + 1) * in[c];
        for (int k = 1; k <= r; ++k)
            s += in[std::min(k, width - 1) * 4 + c];
        sum[c] = s;
    }
    int x = 0;
    const auto scalarStep = [&](int at) {
        const uchar *add = in + std::min(at + r + 1, width - 1) * 4;
        const uchar *sub = in + std::max(at - r, 0) * 4;
        for (int c = 0; c < 4; ++c) {
            out[at * 4 + c] = uchar(divider.divide(sum[c]));
            sum[c] = sum[c] + add[c] - sub[c];
        }
    };
    for (; x < std::min(r, width); ++x)
        scalarStep(x);
#if defined(__SSE2__)
    // Two pixels a step: [S(x), S(x+1)] = [S(x), S(x)] + [0, d(x)], with d(x) = p(x+r+1) − p(x−r).
    // 16-bit lanes wrap, but every sum they hold is below 65536.
    if (x + r + 2 < width) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i rounding = _mm_set1_epi16(short(r));
        const __m128i magic = _mm_set1_epi16(short(divider.magic));
        __m128i both = _mm_set_epi16(short(sum[3]), short(sum[2]), short(sum[1]), short(sum[0]), short(sum[3]),
                                     short(sum[2]), short(sum[1]), short(sum[0]));
        for (; x + r + 2 < width; x += 2) {
            const __m128i add = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + (x + r + 1) * 4)), zero);
            const __m128i sub = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + (x - r) * 4)), zero);
            const __m128i delta = _mm_sub_epi16(add, sub);
            const __m128i sums = _mm_add_epi16(both, _mm_slli_si128(delta, 8));
            const __m128i divided = _mm_mulhi_epu16(_mm_add_epi16(sums, rounding), magic);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x * 4), _mm_packus_epi16(divided, divided));
            both = _mm_shuffle_epi32(_mm_add_epi16(sums, delta), _MM_SHUFFLE(3, 2, 3, 2));
        }
        alignas(16) quint16 lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), both);
        for (int c = 0; c < 4; ++c)
            sum[c] = lanes[c];
    }
#endif
    for (; x < width; ++x)
        scalarStep(x);
}

// One application of the box, producing its output rows in order from `firstOutput` on and
// pulling row after row from its source (which starts at max(firstOutput − r, 0)).
class BoxStage final : public RowSource {
public:
    BoxStage(RowSource &source, int width, int height, int firstOutput, const Divider &divider)
        : m_source(source)
        , m_height(height)
        , m_rowBytes(qsizetype(width) * 4)
        , m_width(width)
        , m_divider(divider)
        , m_ringRows(2 * divider.radius + 2)
        , m_ring(size_t(m_ringRows) * size_t(m_rowBytes))
        , m_sums(size_t(m_rowBytes), 0)
        , m_out(size_t(m_rowBytes))
        , m_nextSourceRow(std::max(firstOutput - divider.radius, 0))
        , m_nextOutput(firstOutput)
        , m_firstOutput(firstOutput)
    {
        const int r = divider.radius;
        for (int j = firstOutput - r; j <= firstOutput + r; ++j) {
            const uchar *row = blurredRow(std::clamp(j, 0, height - 1));
            for (qsizetype i = 0; i < m_rowBytes; ++i)
                m_sums[size_t(i)] = quint16(m_sums[size_t(i)] + row[i]);
        }
    }

    const uchar *next() override { return nextInto(m_out.data()); }

    // Writes the next output row to `out`.
    const uchar *nextInto(uchar *out)
    {
        const int r = m_divider.radius;
        const int y = m_nextOutput++;
        if (y > m_firstOutput) {
            // The sums still cover the previous row: move the window down by one.
            const uchar *add = blurredRow(std::min(y + r, m_height - 1));
            const uchar *sub = blurredRow(std::max(y - 1 - r, 0));
            columnStep(m_sums.data(), add, sub, out, m_rowBytes, m_divider, true);
        } else {
            columnStep(m_sums.data(), nullptr, nullptr, out, m_rowBytes, m_divider, false);
        }
        return out;
    }

private:
    // Moves the window down by one row when asked (sums += add − sub), then divides.
    static void columnStep(quint16 *sums, const uchar *add, const uchar *sub, uchar *out, qsizetype count,
                           const Divider &divider, bool move)
    {
        if (!move) {
            divideRow(sums, out, count, divider);
            return;
        }
        qsizetype i = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i rounding = _mm_set1_epi16(short(divider.radius));
        const __m128i magic = _mm_set1_epi16(short(divider.magic));
        for (; i + 16 <= count; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(add + i));
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sub + i));
            __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + i));
            __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + i + 8));
            low = _mm_sub_epi16(_mm_add_epi16(low, _mm_unpacklo_epi8(a, zero)), _mm_unpacklo_epi8(s, zero));
            high = _mm_sub_epi16(_mm_add_epi16(high, _mm_unpackhi_epi8(a, zero)), _mm_unpackhi_epi8(s, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + i), low);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + i + 8), high);
            const __m128i lowOut = _mm_mulhi_epu16(_mm_add_epi16(low, rounding), magic);
            const __m128i highOut = _mm_mulhi_epu16(_mm_add_epi16(high, rounding), magic);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(lowOut, highOut));
        }
#endif
        for (; i < count; ++i) {
            sums[i] = quint16(sums[i] + add[i] - sub[i]);
            out[i] = uchar(divider.divide(sums[i]));
        }
    }

    static void divideRow(const quint16 *sums, uchar *out, qsizetype count, const Divider &divider)
    {
        qsizetype i = 0;
#if defined(__SSE2__)
        const __m128i rounding = _mm_set1_epi16(short(divider.radius));
        const __m128i magic = _mm_set1_epi16(short(divider.magic));
        for (; i + 16 <= count; i += 16) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + i));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + i + 8));
            const __m128i lowOut = _mm_mulhi_epu16(_mm_add_epi16(low, rounding), magic);
            const __m128i highOut = _mm_mulhi_epu16(_mm_add_epi16(high, rounding), magic);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(lowOut, highOut));
        }
#endif
        for (; i < count; ++i)
            out[i] = uchar(divider.divide(sums[i]));
    }

    // Row k of the source blurred along x, computing the rows up to k on first use.
    const uchar *blurredRow(int k)
    {
        while (m_nextSourceRow <= k) {
            blurRow(m_source.next(), slot(m_nextSourceRow), m_width, m_divider);
            ++m_nextSourceRow;
        }
        return slot(k);
    }
    uchar *slot(int row) { return m_ring.data() + size_t(row % m_ringRows) * size_t(m_rowBytes); }

    RowSource &m_source;
    int m_height;
    qsizetype m_rowBytes;
    int m_width;
    const Divider &m_divider;
    int m_ringRows;
    std::vector<uchar> m_ring;
    std::vector<quint16> m_sums;
    std::vector<uchar> m_out;
    int m_nextSourceRow;
    int m_nextOutput;
    int m_firstOutput;
};

// Rows [top, bottom) of the block through `times` applications, in place.
void blurBand(uchar *pixels, int width, int height, qsizetype bytesPerLine, int top, int bottom, int times,
              const Divider &divider, const std::vector<uchar> &above, int aboveFirstRow, const std::vector<uchar> &below)
{
    const int r = divider.radius;
    // Each application starts r rows above the one after it.
    std::vector<int> firstOutputs(static_cast<size_t>(times));
    firstOutputs[size_t(times - 1)] = top;
    for (int i = times - 2; i >= 0; --i)
        firstOutputs[size_t(i)] = std::max(firstOutputs[size_t(i + 1)] - r, 0);
    const int firstInput = std::max(firstOutputs[0] - r, 0);
    const qsizetype rowBytes = qsizetype(width) * 4;

    BandInput input(pixels, bytesPerLine, top, bottom, firstInput, &above, aboveFirstRow, &below, rowBytes);
    std::vector<std::unique_ptr<BoxStage>> stages;
    RowSource *source = &input;
    for (int i = 0; i < times; ++i) {
        stages.push_back(std::make_unique<BoxStage>(*source, width, height, firstOutputs[size_t(i)], divider));
        source = stages.back().get();
    }
    BoxStage &last = *stages.back();
    for (int y = top; y < bottom; ++y)
        last.nextInto(pixels + y * bytesPerLine);
}

// The radii the fast path does not take: plain passes with 32-bit sums, along rows into a
// second buffer and back along columns.
void blurWide(uchar *pixels, int width, int height, qsizetype bytesPerLine, int radius)
{
    const int window = 2 * radius + 1;
    const qsizetype rowBytes = qsizetype(width) * 4;
    std::vector<uchar> second(size_t(rowBytes) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar *in = pixels + y * bytesPerLine;
        uchar *out = second.data() + y * rowBytes;
        for (int c = 0; c < 4; ++c) {
            quint32 sum = 0;
            for (int k = -radius; k <= radius; ++k)
                sum += in[std::clamp(k, 0, width - 1) * 4 + c];
            for (int x = 0; x < width; ++x) {
                out[x * 4 + c] = uchar((sum + quint32(radius)) / quint32(window));
                sum = sum + in[std::min(x + radius + 1, width - 1) * 4 + c] - in[std::max(x - radius, 0) * 4 + c];
            }
        }
    }
    for (qsizetype i = 0; i < rowBytes; ++i) {
        const auto at = [&](int y) { return second[size_t(y * rowBytes + i)]; };
        quint32 sum = 0;
        for (int k = -radius; k <= radius; ++k)
            sum += at(std::clamp(k, 0, height - 1));
        for (int y = 0; y < height; ++y) {
            pixels[y * bytesPerLine + i] = uchar((sum + quint32(radius)) / quint32(window));
            sum = sum + at(std::min(y + radius + 1, height - 1)) - at(std::max(y - radius, 0));
        }
    }
}

struct Band {
    int top;
    int bottom;
    std::vector<uchar> above; // copies of the rows just above the band, before anything changed
    int aboveFirstRow;
    std::vector<uchar> below; // and of the rows just below it
};

std::vector<uchar> copyRows(const uchar *pixels, qsizetype bytesPerLine, qsizetype rowBytes, int from, int to)
{
    std::vector<uchar> rows(size_t(std::max(to - from, 0)) * size_t(rowBytes));
    for (int y = from; y < to; ++y)
        std::memcpy(rows.data() + (y - from) * rowBytes, pixels + y * bytesPerLine, size_t(rowBytes));
    return rows;
}

} // namespace

namespace BoxBlur {

void blur(uchar *pixels, int width, int height, qsizetype bytesPerLine, int radius, int times)
{
    if (!pixels || width <= 0 || height <= 0 || radius <= 0 || times <= 0)
        return;
    if (radius > fastRadiusLimit) {
        for (int i = 0; i < times; ++i)
            blurWide(pixels, width, height, bytesPerLine, radius);
        return;
    }
    const Divider divider(radius);
    const qsizetype rowBytes = qsizetype(width) * 4;

    int bandCount = 1;
    if (qint64(width) * height >= minimumParallelPixels)
        bandCount = std::clamp(height / minimumBandRows, 1, std::max(QThread::idealThreadCount(), 1));

    // A band reads up to times × r rows beyond each of its edges, which its neighbours write.
    const int halo = times * radius;
    QList<Band> bands;
    for (int i = 0; i < bandCount; ++i) {
        Band band;
        band.top = int(qint64(height) * i / bandCount);
        band.bottom = int(qint64(height) * (i + 1) / bandCount);
        band.aboveFirstRow = std::max(band.top - halo, 0);
        band.above = copyRows(pixels, bytesPerLine, rowBytes, band.aboveFirstRow, band.top);
        band.below = copyRows(pixels, bytesPerLine, rowBytes, band.bottom, std::min(band.bottom + halo, height));
        bands.append(std::move(band));
    }
    const auto run = [&](const Band &band) {
        blurBand(pixels, width, height, bytesPerLine, band.top, band.bottom, times, divider, band.above,
                 band.aboveFirstRow, band.below);
    };
    if (bands.size() == 1)
        run(bands.first());
    else
        QtConcurrent::blockingMap(bands, run);
}

bool blurRect(QImage &image, const QRect &rect, int radius, int times)
{
    if (image.depth() != 32)
        return false;
    const QRect clipped = rect.intersected(image.rect());
    if (clipped.isEmpty())
        return false;
    uchar *bits = image.bits(); // detaches
    if (!bits)
        return false;
    const qsizetype bytesPerLine = image.bytesPerLine();
    blur(bits + clipped.y() * bytesPerLine + qsizetype(clipped.x()) * 4, clipped.width(), clipped.height(), bytesPerLine,
         radius, times);
    return true;
}

} // namespace BoxBlur
