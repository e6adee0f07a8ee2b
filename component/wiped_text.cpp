/*
 * Implements WipedText over one heap buffer that never changes size. Appends and Resize stay
 * within m_capacity, and Wipe cleanses the whole capacity, not just m_size, because Data() lets
 * callers write anywhere in it. Moves hand the buffer over and zero the source's counts.
 */
#include "component/wiped_text.h"

#include <sys/prctl.h>

#include <openssl/crypto.h>

#include <stdexcept>
#include <utility>

namespace vellumir::component {

WipedText::WipedText(std::size_t capacity) : m_bytes(std::make_unique<char[]>(capacity)), m_capacity(capacity)
{
    KeepOutOfCoreDumps();
}

WipedText::~WipedText() { Wipe(); }

// The source keeps a null buffer, so its own Wipe has nothing to cleanse.
WipedText::WipedText(WipedText&& other) noexcept
    : m_bytes(std::move(other.m_bytes)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_size(std::exchange(other.m_size, 0))
{
}

WipedText& WipedText::operator=(WipedText&& other) noexcept
{
    if (this != &other) {
        // The old secret is overwritten before its buffer is freed by the assignment below.
        Wipe();
        m_bytes = std::move(other.m_bytes);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

WipedText& WipedText::operator+=(std::string_view bytes)
{
    // Compared as remaining room, so no sum can overflow; m_size never exceeds m_capacity, so the
    // subtraction cannot wrap.
    if (bytes.size() > m_capacity - m_size) {
        throw std::length_error("a secret longer than its buffer");
    }
    bytes.copy(m_bytes.get() + m_size, bytes.size());
    m_size += bytes.size();
    return *this;
}

WipedText& WipedText::operator+=(char byte) { return *this += std::string_view(&byte, 1); }

void WipedText::Resize(std::size_t size)
{
    if (size > m_capacity) {
        throw std::length_error("a secret longer than its buffer");
    }
    m_size = size;
}

void WipedText::Wipe() noexcept
{
    if (m_bytes) {
        OPENSSL_cleanse(m_bytes.get(), m_capacity);
    }
    m_size = 0;
}

void KeepOutOfCoreDumps() noexcept
{
    // Refused only for an argument out of range, which these are not.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace vellumir::component
