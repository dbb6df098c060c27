/*
 * Claims count holds on their gate: a move hands the gate pointer over, and each claim lowers the
 * count once.
 */
#include "app/CaptureGate.h"

#include "support/FileLog.h"

// The source is left empty so only one of the two claims lowers the count.
CaptureClaim::CaptureClaim(CaptureClaim &&other) noexcept : m_gate(std::exchange(other.m_gate, nullptr)) {}

CaptureClaim &CaptureClaim::operator=(CaptureClaim &&other) noexcept
{
    if (this != &other) {
        release();
        m_gate = std::exchange(other.m_gate, nullptr);
    }
    return *this;
}

CaptureClaim::~CaptureClaim()
{
    release();
}

void CaptureClaim::release()
{
    if (m_gate)
        --m_gate->m_holds;
    // Cleared so a later release or the destructor does not lower the count twice.
    m_gate = nullptr;
}

std::optional<CaptureClaim> CaptureGate::tryClaim(const QString &what)
{
    if (!isFree()) {
        FileLog::write(QStringLiteral("capture refused: %1 while another capture is under way").arg(what));
        return std::nullopt;
    }
    return hold();
}

CaptureClaim CaptureGate::hold()
{
    ++m_holds;
    return CaptureClaim(this);
}
