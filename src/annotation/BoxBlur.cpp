#include "annotation/BoxBlur.h"

#include <QList>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define TOVRIKA_BLUR_AVX2
#include <immintrin.h>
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

// ---- Kernels. The column sums of a row are kept in whatever lane order a kernel set finds
// convenient; a stage uses one set throughout, so the order never shows. ----

struct Kernels {
    // One row blurred along x: out[x] = (sum of the 2r + 1 pixels around x, clamped) / window.
    void (*blurRow)(const uchar *in, uchar *out, int width, const Divider &divider);
    // sums += row
    void (*accumulate)(quint16 *sums, const uchar *row, qsizetype count);
    // sums += add − sub, then out = sums / window
    void (*step)(quint16 *sums, const uchar *add, const uchar *sub, uchar *out, qsizetype count, const Divider &divider);
    // out = sums / window
    void (*divide)(const quint16 *sums, uchar *out, qsizetype count, const Divider &divider);
};

struct RowSums {
    quint32 channel[4];
};

RowSums startRow(const uchar *in, int width, int r)
{
    RowSums sums;
    for (int c = 0; c < 4; ++c) {
        quint32 s = quint32(r + 1) * in[c];
        for (int k = 1; k <= r; ++k)
            s += in[std::min(k, width - 1) * 4 + c];
        sums.channel[c] = s;
    }
    return sums;
}

inline void scalarPixel(const uchar *in, uchar *out, int width, const Divider &divider, int x, RowSums &sums)
{
    const int r = divider.radius;
    const uchar *add = in + std::min(x + r + 1, width - 1) * 4;
    const uchar *sub = in + std::max(x - r, 0) * 4;
    for (int c = 0; c < 4; ++c) {
        out[x * 4 + c] = uchar(divider.divide(sums.channel[c]));
        sums.channel[c] = sums.channel[c] + add[c] - sub[c];
    }
}

// The rest of a row from `x` on: two pixels a step where no position clamps, then one by one.
void finishRow(const uchar *in, uchar *out, int width, const Divider &divider, int x, RowSums sums)
{
    const int r = divider.radius;
    for (; x < std::min(r, width); ++x)
        scalarPixel(in, out, width, divider, x, sums);
#if defined(__SSE2__)
    // [S(x), S(x+1)] = [S(x), S(x)] + [0, d(x)], with d(x) = p(x+r+1) − p(x−r). The 16-bit
    // lanes wrap, but every sum they hold is below 65536.
    if (x + r + 2 < width) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i rounding = _mm_set1_epi16(short(r));
        const __m128i magic = _mm_set1_epi16(short(divider.magic));
        const quint32 *c = sums.channel;
        __m128i both = _mm_set_epi16(short(c[3]), short(c[2]), short(c[1]), short(c[0]), short(c[3]), short(c[2]),
                                     short(c[1]), short(c[0]));
        for (; x + r + 2 < width; x += 2) {
            const __m128i add = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + (x + r + 1) * 4)), zero);
            const __m128i sub = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + (x - r) * 4)), zero);
            const __m128i delta = _mm_sub_epi16(add, sub);
            const __m128i pair = _mm_add_epi16(both, _mm_slli_si128(delta, 8));
            const __m128i divided = _mm_mulhi_epu16(_mm_add_epi16(pair, rounding), magic);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x * 4), _mm_packus_epi16(divided, divided));
            both = _mm_shuffle_epi32(_mm_add_epi16(pair, delta), _MM_SHUFFLE(3, 2, 3, 2));
        }
        alignas(16) quint16 lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), both);
        for (int k = 0; k < 4; ++k)
            sums.channel[k] = lanes[k];
    }
#endif
    for (; x < width; ++x)
        scalarPixel(in, out, width, divider, x, sums);
}

void blurRowGeneric(const uchar *in, uchar *out, int width, const Divider &divider)
{
    finishRow(in, out, width, divider, 0, startRow(in, width, divider.radius));
}

// Natural lane order: sums[i] belongs to byte i.
void accumulateGeneric(quint16 *sums, const uchar *row, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        sums[i] = quint16(sums[i] + row[i]);
}

void stepGeneric(quint16 *sums, const uchar *add, const uchar *sub, uchar *out, qsizetype count, const Divider &divider)
{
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

void divideGeneric(const quint16 *sums, uchar *out, qsizetype count, const Divider &divider)
{
    for (qsizetype i = 0; i < count; ++i)
        out[i] = uchar(divider.divide(sums[i]));
}

const Kernels genericKernels{blurRowGeneric, accumulateGeneric, stepGeneric, divideGeneric};

#if defined(TOVRIKA_BLUR_AVX2)
// AVX2: eight pixels a step along rows, 32 bytes a step down columns. In each 32-byte block of
// the column sums the lanes follow the in-lane unpacking (bytes 0–7 and 16–23, then 8–15 and
// 24–31), which packing undoes; bytes past the last whole block keep the natural order.

__attribute__((target("avx2"))) void blurRowAvx2(const uchar *in, uchar *out, int width, const Divider &divider)
{
    const int r = divider.radius;
    RowSums sums = startRow(in, width, r);
    int x = 0;
    for (; x < std::min(r, width); ++x)
        scalarPixel(in, out, width, divider, x, sums);
    if (x + r + 8 < width) {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i rounding = _mm256_set1_epi16(short(r));
        const __m256i magic = _mm256_set1_epi16(short(divider.magic));
        const quint32 *c = sums.channel;
        __m256i all = _mm256_set1_epi64x(qint64(quint64(c[0] & 0xffff) | quint64(c[1] & 0xffff) << 16
                                                | quint64(c[2] & 0xffff) << 32 | quint64(c[3] & 0xffff) << 48));
        for (; x + r + 8 < width; x += 8) {
            // Rows come straight from memory, a few pages each: fetch ahead of the reads.
            _mm_prefetch(reinterpret_cast<const char *>(in + (x + r + 1) * 4 + 512), _MM_HINT_T0);
            // Eight pixels, unpacked within lanes: "first" holds pixels 0 1 | 4 5, "second"
            // 2 3 | 6 7, so packing the two puts them back in order. Each pixel's sum is S(x)
            // plus the d of the pixels before it.
            const __m256i add = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + (x + r + 1) * 4));
            const __m256i sub = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + (x - r) * 4));
            const __m256i first = _mm256_sub_epi16(_mm256_unpacklo_epi8(add, zero), _mm256_unpacklo_epi8(sub, zero));
            const __m256i second = _mm256_sub_epi16(_mm256_unpackhi_epi8(add, zero), _mm256_unpackhi_epi8(sub, zero));
            const __m256i firstBefore = _mm256_slli_si256(first, 8);                       // [0 d0 | 0 d4]
            const __m256i firstPair = _mm256_shuffle_epi32(_mm256_add_epi16(first, firstBefore), _MM_SHUFFLE(3, 2, 3, 2));
            const __m256i secondBefore = _mm256_add_epi16(_mm256_slli_si256(second, 8), firstPair); // [d0+d1 d0+d1+d2 | …]
            const __m256i laneTotal = _mm256_add_epi16(_mm256_add_epi16(second, _mm256_slli_si256(second, 8)), firstPair);
            const __m256i carry = _mm256_blend_epi32(zero, _mm256_permute4x64_epi64(laneTotal, _MM_SHUFFLE(1, 1, 1, 1)), 0xF0);
            const __m256i base = _mm256_add_epi16(all, carry);
            const __m256i firstSums = _mm256_add_epi16(base, firstBefore);
            const __m256i secondSums = _mm256_add_epi16(base, secondBefore);
            const __m256i firstOut = _mm256_mulhi_epu16(_mm256_add_epi16(firstSums, rounding), magic);
            const __m256i secondOut = _mm256_mulhi_epu16(_mm256_add_epi16(secondSums, rounding), magic);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x * 4), _mm256_packus_epi16(firstOut, secondOut));
            all = _mm256_add_epi16(all, _mm256_permute4x64_epi64(_mm256_add_epi16(laneTotal, carry), _MM_SHUFFLE(3, 3, 3, 3)));
        }
        const quint64 low = quint64(_mm256_extract_epi64(all, 0));
        for (int k = 0; k < 4; ++k)
            sums.channel[k] = quint32((low >> (16 * k)) & 0xffff);
    }
    finishRow(in, out, width, divider, x, sums);
}

__attribute__((target("avx2"))) void accumulateAvx2(quint16 *sums, const uchar *row, qsizetype count)
{
    const __m256i zero = _mm256_setzero_si256();
    qsizetype i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i));
        auto *low = reinterpret_cast<__m256i *>(sums + i);
        auto *high = reinterpret_cast<__m256i *>(sums + i + 16);
        _mm256_storeu_si256(low, _mm256_add_epi16(_mm256_loadu_si256(low), _mm256_unpacklo_epi8(bytes, zero)));
        _mm256_storeu_si256(high, _mm256_add_epi16(_mm256_loadu_si256(high), _mm256_unpackhi_epi8(bytes, zero)));
    }
    accumulateGeneric(sums + i, row + i, count - i);
}

__attribute__((target("avx2"))) void stepAvx2(quint16 *sums, const uchar *add, const uchar *sub, uchar *out,
                                              qsizetype count, const Divider &divider)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i rounding = _mm256_set1_epi16(short(divider.radius));
    const __m256i magic = _mm256_set1_epi16(short(divider.magic));
    qsizetype i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(add + i));
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sub + i));
        auto *lowAt = reinterpret_cast<__m256i *>(sums + i);
        auto *highAt = reinterpret_cast<__m256i *>(sums + i + 16);
        const __m256i low = _mm256_sub_epi16(_mm256_add_epi16(_mm256_loadu_si256(lowAt), _mm256_unpacklo_epi8(a, zero)),
                                             _mm256_unpacklo_epi8(s, zero));
        const __m256i high = _mm256_sub_epi16(_mm256_add_epi16(_mm256_loadu_si256(highAt), _mm256_unpackhi_epi8(a, zero)),
                                              _mm256_unpackhi_epi8(s, zero));
        _mm256_storeu_si256(lowAt, low);
        _mm256_storeu_si256(highAt, high);
        const __m256i lowOut = _mm256_mulhi_epu16(_mm256_add_epi16(low, rounding), magic);
        const __m256i highOut = _mm256_mulhi_epu16(_mm256_add_epi16(high, rounding), magic);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_packus_epi16(lowOut, highOut));
    }
    stepGeneric(sums + i, add + i, sub + i, out + i, count - i, divider);
}

__attribute__((target("avx2"))) void divideAvx2(const quint16 *sums, uchar *out, qsizetype count, const Divider &divider)
{
    const __m256i rounding = _mm256_set1_epi16(short(divider.radius));
    const __m256i magic = _mm256_set1_epi16(short(divider.magic));
    qsizetype i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + i));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sums + i + 16));
        const __m256i lowOut = _mm256_mulhi_epu16(_mm256_add_epi16(low, rounding), magic);
        const __m256i highOut = _mm256_mulhi_epu16(_mm256_add_epi16(high, rounding), magic);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_packus_epi16(lowOut, highOut));
    }
    divideGeneric(sums + i, out + i, count - i, divider);
}

const Kernels avx2Kernels{blurRowAvx2, accumulateAvx2, stepAvx2, divideAvx2};
#endif

std::atomic<bool> wideVectorsAllowed{true};

const Kernels &kernels()
{
#if defined(TOVRIKA_BLUR_AVX2)
    static const bool haveAvx2 = __builtin_cpu_supports("avx2");
    if (haveAvx2 && wideVectorsAllowed.load(std::memory_order_relaxed))
        return avx2Kernels;
#endif
    return genericKernels;
}

// One application of the box, producing its output rows in order from `firstOutput` on and
// pulling row after row from its source (which starts at max(firstOutput − r, 0)).
class BoxStage final : public RowSource {
public:
    BoxStage(RowSource &source, int width, int height, int firstOutput, const Divider &divider, const Kernels &kernels)
        : m_source(source)
        , m_kernels(kernels)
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
        for (int j = firstOutput - r; j <= firstOutput + r; ++j)
            m_kernels.accumulate(m_sums.data(), blurredRow(std::clamp(j, 0, height - 1)), m_rowBytes);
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
            m_kernels.step(m_sums.data(), add, sub, out, m_rowBytes, m_divider);
        } else {
            m_kernels.divide(m_sums.data(), out, m_rowBytes, m_divider);
        }
        return out;
    }

private:
    // Row k of the source blurred along x, computing the rows up to k on first use.
    const uchar *blurredRow(int k)
    {
        while (m_nextSourceRow <= k) {
            m_kernels.blurRow(m_source.next(), slot(m_nextSourceRow), m_width, m_divider);
            ++m_nextSourceRow;
        }
        return slot(k);
    }
    uchar *slot(int row) { return m_ring.data() + size_t(row % m_ringRows) * size_t(m_rowBytes); }

    RowSource &m_source;
    const Kernels &m_kernels;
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
    const Kernels &chosen = kernels();
    std::vector<std::unique_ptr<BoxStage>> stages;
    RowSource *source = &input;
    for (int i = 0; i < times; ++i) {
        stages.push_back(std::make_unique<BoxStage>(*source, width, height, firstOutputs[size_t(i)], divider, chosen));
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

void allowWideVectors(bool allowed)
{
    wideVectorsAllowed = allowed;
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
