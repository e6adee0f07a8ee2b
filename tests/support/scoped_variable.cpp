/*
 * Saves the variable's current value, then sets or clears it; the destructor restores the saved
 * value, or clears the variable if it had none.
 */
#include "tests/support/scoped_variable.h"

#include <cstdlib>

ScopedVariable::ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name)
{
    if (const char* old = std::getenv(name)) {
        m_old = old;
    }
    Set(value);
}

ScopedVariable::~ScopedVariable() { Set(m_old); }

void ScopedVariable::Set(const std::optional<std::string>& value)
{
    if (value) {
        setenv(m_name, value->c_str(), 1);
    } else {
        unsetenv(m_name);
    }
}
