#pragma once
// Builds ISO base media (MP4) boxes in memory: big-endian fields, and boxes whose sizes are
// filled in when they are closed, so nested boxes need no size worked out beforehand.

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <vector>

class Mp4BoxWriter {
public:
    void u8(quint32 value) { m_bytes.append(char(value & 0xff)); }
    void u16(quint32 value)
    {
        u8(value >> 8);
        u8(value);
    }
    void u24(quint32 value)
    {
        u8(value >> 16);
        u16(value);
    }
    void u32(quint32 value)
    {
        u16(value >> 16);
        u16(value);
    }
    void u64(quint64 value)
    {
        u32(quint32(value >> 32));
        u32(quint32(value));
    }
    void fourcc(const char *type) { m_bytes.append(type, 4); }
    void bytes(const QByteArray &data) { m_bytes.append(data); }
    void zeros(qsizetype count) { m_bytes.append(count, '\0'); }

    // Opens a box; every begin is matched by an end, which writes the size.
    void begin(const char *type)
    {
        m_open.push_back(m_bytes.size());
        u32(0);
        fourcc(type);
    }
    // A full box: version and flags follow the type.
    void beginFull(const char *type, quint32 version, quint32 flags)
    {
        begin(type);
        u8(version);
        u24(flags);
    }
    void end()
    {
        const qsizetype start = m_open.back();
        m_open.pop_back();
        const quint32 size = quint32(m_bytes.size() - start);
        for (int i = 0; i < 4; ++i)
            m_bytes[start + i] = char((size >> (24 - 8 * i)) & 0xff);
    }

    qsizetype size() const { return m_bytes.size(); }
    const QByteArray &data() const { return m_bytes; }
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
    std::vector<qsizetype> m_open;
};

namespace Mp4Bytes {
inline quint32 u32At(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}
inline quint64 u64At(const char *p) { return (quint64(u32At(p)) << 32) | u32At(p + 4); }
inline void putU32(char *p, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((value >> (24 - 8 * i)) & 0xff);
}
inline void putU64(char *p, quint64 value)
{
    putU32(p, quint32(value >> 32));
    putU32(p + 4, quint32(value));
}
} // namespace Mp4Bytes
