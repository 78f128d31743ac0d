/*
 * Saves a variable's value or absence, then applies the new one; set() leaves the saved state
 * alone.
 */
#include "testsupport/ScopedEnv.h"

#include <cstdlib>

namespace {

void Put(const std::string &name, const std::optional<std::string> &value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string> &value)
    : m_name(std::move(name))
{
    // Copied before Put(), because setenv() may invalidate the pointer that getenv() returned.
    if (const char *previous = std::getenv(m_name.c_str()))
        m_previous = previous;
    Put(m_name, value);
}

ScopedEnv::~ScopedEnv()
{
    Put(m_name, m_previous);
}

void ScopedEnv::set(const std::optional<std::string> &value)
{
    Put(m_name, value);
}
