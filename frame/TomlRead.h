#pragma once
// What the readers of hexframe's TOML files (frame definitions, send lists) share: a fault
// placed at its node, keys checked against those a table may have, text values, and the
// file read with its `version` checked. `Error` is the reader's own error type, made from a
// line, a column (0: the line as a whole) and the reason.
//
// Internal to hexframe_frame, which links toml++.

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace hexframe::toml_read {

template <class Error> [[noreturn]] void Fail(const toml::node *node, const std::string &what)
{
    if (node)
        throw Error(int(node->source().begin.line), int(node->source().begin.column), what);
    throw Error(1, 0, what);
}

// A table's keys, none but these: a misspelt key is an error, not a default.
template <class Error>
void OnlyKeys(const toml::table &table, std::initializer_list<std::string_view> allowed,
              const std::string &where)
{
    for (const auto &[key, node] : table) {
        if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end())
            Fail<Error>(&node, "unknown key '" + std::string(key.str()) + "' in " + where);
    }
}

template <class Error>
std::optional<std::string> Text(const toml::table &table, std::string_view key)
{
    const toml::node *node = table.get(key);
    if (!node)
        return std::nullopt;
    std::optional<std::string> value = node->value_exact<std::string>();
    if (!value)
        Fail<Error>(node, "'" + std::string(key) + "' must be a string");
    return value;
}

// The file's table, its keys none but `keys`, its `version` from 1 to `newest`.
template <class Error>
toml::table ReadVersioned(std::string_view text, std::initializer_list<std::string_view> keys,
                          std::int64_t newest)
{
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error &e) {
        throw Error(int(e.source().begin.line), int(e.source().begin.column),
                    std::string(e.description()));
    }
    OnlyKeys<Error>(root, keys, "the file");
    const toml::node *version = root.get("version");
    if (!version)
        Fail<Error>(nullptr, "'version = 1' is missing");
    const std::optional<std::int64_t> v = version->value_exact<std::int64_t>();
    if (!v || *v < 1)
        Fail<Error>(version, "'version' must be a whole number from 1");
    if (*v > newest)
        Fail<Error>(version, "version " + std::to_string(*v) +
                                 " is newer than this hexframe reads (" + std::to_string(newest) +
                                 ")");
    return root;
}

} // namespace hexframe::toml_read
