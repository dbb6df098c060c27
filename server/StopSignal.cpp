#include "server/StopSignal.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

StopSignal::StopSignal()
    : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_fd < 0)
        throw std::runtime_error(std::string("cannot create the stop signal: ") + std::strerror(errno));
}

StopSignal::~StopSignal()
{
    close(m_fd);
}

void StopSignal::raise()
{
    if (m_raised.exchange(true))
        return;
    // Never read back, so the descriptor stays readable for every later wait too.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_fd, &one, sizeof(one));
}
