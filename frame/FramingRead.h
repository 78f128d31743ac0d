#pragma once
// A definition's [framing] table read (frame/Framing.h), for FrameDefinition::Parse. Internal
// to hexframe_frame, which links toml++.

#include "frame/FrameDefinition.h"
#include "frame/TomlRead.h"

#include <optional>

namespace hexframe {

// None when the definition has no [framing]. Throws DefinitionError.
std::optional<Framing> ReadFraming(const toml::table &root);

} // namespace hexframe
