#include "component/prepared_message.h"

#include "component/date_header.h"
#include "mail/header_fields.h"

namespace vellumir::component {

PreparedMessage::PreparedMessage(OwnedMessage message, LineEnds lineEnds)
    : m_bytes(std::move(message)), m_compared(m_bytes.View(), lineEnds)
{
    // One pass over the header section for the state and the date alike.
    const mail::HeaderFields fields = mail::ReadHeaderFields(m_bytes.View());
    m_state = StateOf(fields);
    m_receivedDate = component::ReceivedDate(fields);
}

std::uint64_t PreparedMessage::Digest() const
{
    if (!m_digest) {
        m_digest = m_compared.Digest();
    }
    return *m_digest;
}

}  // namespace vellumir::component
