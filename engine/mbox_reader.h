// Splits an mbox file into its messages, read as a stream: the reader holds a buffer of
// kBufferSize bytes and the message at hand, never more, however large the file.
//
// A message starts at an envelope line (mail/envelope_line.h) that starts the file or follows an
// empty line, and that is followed by a header line ("Name: value"); any other line, one that
// begins "From " too, is the message's. ">From " lines are kept as they are: the bytes of a
// message go on unchanged. The envelope line is no part of the message, nor is the one empty line
// right before the next envelope line; the last message keeps its bytes to the end of the file.
// Bytes before the first envelope line belong to no message. LF and CRLF files alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windef.h"

// 2^31 - 2 bytes: with its terminator the text of such a message still has a length an int can
// hold. A message file or an mbox message larger than this is too large to import.
inline constexpr std::uint64_t kLargestMessage = 0x7FFFFFFE;

// True when text, the start of a file, starts as an mbox does: with an envelope line followed by a
// header line. kProbeSize bytes of a file are enough to tell.
bool StartsAsMbox(std::string_view text);
inline constexpr std::size_t kProbeSize = 4096;

enum class FileKind { Mbox, EmptyFile, NotMail };

// What the file at path is to the import, by its first bytes. A file that cannot be opened or
// read is taken for an mbox: its row then says why it could not be read.
FileKind KindOfMailFile(const std::u16string& path);

class MboxReader {
public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    struct Message {
        std::string bytes;       // empty when too large
        std::uint64_t size = 0;  // of the whole message, also when too large
        bool tooLarge = false;   // larger than the largest: its bytes were read past, not kept
    };
    enum class Result { Message, End, ReadFailed };

    // file stays the caller's, read from its current position on.
    MboxReader(HANDLE file, std::uint64_t largestMessage = kLargestMessage);

    // Reads the next message; with keep false only finds it, its bytes not kept.
    Result Next(Message& message, bool keep = true);

private:
    enum class LineStart { Envelope, Empty, Other };

    // Makes at least count bytes readable from m_begin, or all the file has left; false on a
    // read failure.
    bool Ensure(std::size_t count);
    std::string_view Available() const { return {m_buffer.data() + m_begin, m_end - m_begin}; }
    // What the line at m_begin is; m_lineLength gets its length for an envelope or empty line.
    LineStart ClassifyLine();
    // Takes the rest of the line at m_begin into message; false on a read failure.
    bool TakeLine(Message& message, bool keep);
    void Append(Message& message, std::string_view bytes, bool keep) const;
    // Reads up to the first envelope line that starts a message; false when there is none.
    Result FindFirstMessage();

    HANDLE m_file;
    std::uint64_t m_largest;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::size_t m_lineLength = 0;
    bool m_endOfFile = false;
    bool m_started = false;       // the first envelope line was found
    bool m_afterEmpty = true;     // the line before the one at m_begin was empty (or there is none)
    std::string m_heldEmptyLine;  // an empty line not yet known to be the message's
};
