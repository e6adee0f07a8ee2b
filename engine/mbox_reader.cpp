/*
 * Splits an mbox stream through a sliding buffer. Ensure moves the unread bytes to the front and
 * refills the buffer behind them, and ClassifyLine judges the line at m_begin. TakeLine moves one
 * line, even a line longer than the buffer, into the message. Next first skips to the first
 * message start, then takes lines up to the next envelope line, holding back each empty line until
 * it knows whether an envelope line follows. m_afterEmpty carries over between calls, so an
 * envelope line is recognised only at the start or after an empty line.
 */
#include "engine/mbox_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/scoped_handles.h"
#include "mail/envelope_line.h"
#include "platform/fileapi.h"

namespace {

// A header line's field name: printable ASCII other than ':', then the colon.
bool StartsWithHeaderLine(std::string_view text)
{
    // Stops at a control character, space, non-ASCII byte or colon: "Subject: x" gives 7 with a
    // colon after it, while " Subject:" and ":x" give 0 and fail.
    std::size_t count = 0;
    while (count < text.size() && text[count] > ' ' && text[count] <= '~' && text[count] != ':') {
        ++count;
    }
    return count > 0 && count < text.size() && text[count] == ':';
}

// The length of the envelope line that text starts with when a header line follows it; else 0.
std::size_t MessageStartLength(std::string_view text)
{
    // The header test needs the bytes right after the envelope line, so callers first make
    // kProbeSize bytes available.
    const std::size_t length = vellumir::mail::EnvelopeLineLength(text);
    return length > 0 && StartsWithHeaderLine(text.substr(length)) ? length : 0;
}

std::size_t EmptyLineLength(std::string_view text)
{
    // An LF or a CRLF empty line counts; a lone CR does not.
    if (text.starts_with('\n')) {
        return 1;
    }
    return text.starts_with("\r\n") ? 2 : 0;
}

}  // namespace

bool StartsAsMbox(std::string_view text) { return MessageStartLength(text) > 0; }

FileKind KindOfMailFile(const std::u16string& path)
{
    // Only its first bytes are looked at: a writer at it (a running Thunderbird) keeps nobody out.
    const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    if (!file.IsValid()) {
        return FileKind::Mbox;
    }
    std::string start(kProbeSize, '\0');
    DWORD read = 0;
    if (!ReadFile(file.Get(), start.data(), static_cast<DWORD>(start.size()), &read, nullptr)) {
        return FileKind::Mbox;
    }
    // Only one read: fewer than kProbeSize bytes are looked at when the file is shorter or the
    // read returns less.
    start.resize(read);
    if (start.empty()) {
        return FileKind::EmptyFile;
    }
    return StartsAsMbox(start) ? FileKind::Mbox : FileKind::NotMail;
}

MboxReader::MboxReader(HANDLE file, std::uint64_t largestMessage)
    : m_file(file), m_largest(largestMessage), m_buffer(kBufferSize)
{
}

bool MboxReader::Ensure(std::size_t count)
{
    // Answers true at the end of the file even with fewer than count bytes left; callers test
    // m_begin == m_end for the end.
    if (m_end - m_begin >= count || m_endOfFile) {
        return true;
    }
    // Moving the unread bytes to the front leaves the rest of the buffer free for new data;
    // callers ask for no more than kProbeSize bytes, well below kBufferSize.
    std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
    while (m_end < count && !m_endOfFile) {
        DWORD read = 0;
        if (!ReadFile(m_file, m_buffer.data() + m_end, static_cast<DWORD>(m_buffer.size() - m_end), &read, nullptr)) {
            return false;
        }
        m_end += read;
        m_endOfFile = read == 0;
    }
    return true;
}

MboxReader::LineStart MboxReader::ClassifyLine()
{
    const std::string_view text = Available();
    if ((m_lineLength = EmptyLineLength(text)) > 0) {
        return LineStart::Empty;
    }
    // Without an empty line before it, a "From " line stays a line of the message.
    if (m_afterEmpty && (m_lineLength = MessageStartLength(text)) > 0) {
        return LineStart::Envelope;
    }
    return LineStart::Other;
}

void MboxReader::Append(Message& message, std::string_view bytes, bool keep) const
{
    message.size += bytes.size();
    // Once a message is too large only its size grows, so its full size is still reported.
    if (message.tooLarge) {
        return;
    }
    if (message.size > m_largest) {
        message.tooLarge = true;
        // Swapping with an empty string frees the memory the bytes held, which clear() would keep.
        std::string().swap(message.bytes);
        return;
    }
    if (keep) {
        message.bytes.append(bytes);
    }
}

bool MboxReader::TakeLine(Message& message, bool keep)
{
    for (;;) {
        const std::string_view text = Available();
        if (const std::size_t lineFeed = text.find('\n'); lineFeed != std::string_view::npos) {
            Append(message, text.substr(0, lineFeed + 1), keep);
            m_begin += lineFeed + 1;
            return true;
        }
        // The line goes on past the buffer: what is read of it is the message's already.
        Append(message, text, keep);
        // The partial line is consumed, and the loop then looks for its line feed in the bytes
        // read next.
        m_begin = m_end;
        if (m_endOfFile) {
            return true;
        }
        if (!Ensure(1)) {
            return false;
        }
        // Nothing new came in, so the file ends inside this line, which ends without a line feed.
        if (m_begin == m_end) {
            return true;
        }
    }
}

MboxReader::Result MboxReader::FindFirstMessage()
{
    Message ignored;
    for (;;) {
        if (!Ensure(kProbeSize)) {
            return Result::ReadFailed;
        }
        if (m_begin == m_end) {
            return Result::End;
        }
        const LineStart start = ClassifyLine();
        if (start == LineStart::Envelope) {
            m_started = true;
            return Result::Message;
        }
        if (!TakeLine(ignored, false)) {
            return Result::ReadFailed;
        }
        m_afterEmpty = start == LineStart::Empty;
        // Resetting for each line keeps a long preamble from making ignored too large.
        ignored.size = 0;
    }
}

MboxReader::Result MboxReader::Next(Message& message, bool keep)
{
    message = Message();
    if (!m_started) {
        if (const Result found = FindFirstMessage(); found != Result::Message) {
            return found;
        }
    }
    if (!Ensure(kProbeSize)) {
        return Result::ReadFailed;
    }
    if (m_begin == m_end) {
        return Result::End;
    }
    // At an envelope line: every call but the first ends at one, or at the end of the file.
    ClassifyLine();
    // m_lineLength was just set by ClassifyLine, so this skips the envelope line; the header line
    // after it is not after an empty line.
    m_begin += m_lineLength;
    m_afterEmpty = false;
    for (;;) {
        if (!Ensure(kProbeSize)) {
            return Result::ReadFailed;
        }
        if (m_begin == m_end) {
            // At the end of the file a held empty line belongs to the last message.
            Append(message, m_heldEmptyLine, keep);
            m_heldEmptyLine.clear();
            return Result::Message;
        }
        const LineStart start = ClassifyLine();
        if (start == LineStart::Envelope) {
            // The empty line before an envelope line belongs to neither message, and the envelope
            // line stays at m_begin for the next call.
            m_heldEmptyLine.clear();
            return Result::Message;
        }
        Append(message, m_heldEmptyLine, keep);
        m_heldEmptyLine.clear();
        if (start == LineStart::Empty) {
            // Example: with "\n\nFrom ..." the first empty line is appended once the second is
            // seen, and the second is dropped before the envelope line.
            m_heldEmptyLine.assign(Available().substr(0, m_lineLength));
            m_begin += m_lineLength;
        } else if (!TakeLine(message, keep)) {
            return Result::ReadFailed;
        }
        m_afterEmpty = start == LineStart::Empty;
    }
}
