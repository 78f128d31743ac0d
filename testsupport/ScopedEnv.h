#pragma once
// An environment variable set (or unset) for as long as the guard lives. The destructor puts
// back what was there before, a value or its absence, so that a device named by one test never
// reaches the next. Guards of one variable must end in the reverse order they began.

#include <optional>
#include <string>

class ScopedEnv
{
public:
    // `value` nullopt: the variable is unset meanwhile.
    ScopedEnv(std::string name, const std::optional<std::string> &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

    // Changes the value while the guard holds; the destructor still restores the first one.
    void set(const std::optional<std::string> &value);

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};
