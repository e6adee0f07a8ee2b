// An environment variable set or cleared for the life of the object, and put back as it was when
// the object goes.
#pragma once

#include <optional>
#include <string>

class ScopedVariable {
public:
    // nullopt clears the variable.
    ScopedVariable(const char* name, const std::optional<std::string>& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value);

    const char* m_name;
    std::optional<std::string> m_old;
};
