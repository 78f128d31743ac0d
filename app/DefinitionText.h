#pragma once
// A frame definition as the window says it: its name, and a summary of what it says (the
// header, the length, the checksum with the bytes it covers and where it stands, the fields)
// in words, for the Frame Definition dialog and the frame panel's tooltip.

#include "frame/FrameDefinition.h"

#include <QString>
#include <QStringList>

namespace hexframe {

// Its name, or "unnamed frame definition" for a file that gives none.
QString DefinitionTitle(const FrameDefinition &definition);
// A place in the frame: "byte 4", "the last byte", "the 3rd last byte".
QString PlaceText(int place);
// What the definition says, a line each: "Header: 55 AA", "Length: ...", "Checksum: ...",
// then "Fields:" and a line for each field (or "Fields: none").
QStringList DefinitionSummary(const FrameDefinition &definition);

} // namespace hexframe
