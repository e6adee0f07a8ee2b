// A folder's keyword table: the file dovecot-keywords in its mail directory, beside cur/, new/
// and tmp/, which gives each keyword a letter for the flags part of message file names.
//
// The file holds one "N name" line per keyword; N runs from 0 to 25 and stands for the letter
// 'a' + N. A folder can therefore hold 26 keywords; a message that asks for more is stored all
// the same, without them. A new keyword is written into the file (a whole new file renamed over
// the old one) as soon as it gets its letter, before any message that uses the letter is
// handed to delivery: the commit that makes that message visible flushes the file first.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vellumir::component {

class MaildirKeywords {
public:
    static constexpr std::size_t kMaxKeywords = 26;

    // Reads mailDir's table when it has one; throws StoreError when it cannot be read.
    explicit MaildirKeywords(std::string mailDir);

    // The letter of keyword (matched without regard to case), given a free one and written into
    // the file when it is new; nullopt when every letter is taken. Throws StoreError when the
    // file cannot be written.
    std::optional<char> Letter(std::string_view keyword);

private:
    void Read();
    void Write() const;

    std::string m_mailDir;
    std::array<std::string, kMaxKeywords> m_names;  // empty: the letter is free
};

}  // namespace vellumir::component
