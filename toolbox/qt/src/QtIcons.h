#pragma once

#include <cstdint>

#include <QIcon>

namespace nrv
{

// The program's icons, drawn as vector shapes at any size; one QIcon per id, kept for the life of the
// process. An unknown id gives a null icon.
QIcon GetToolboxIcon(int32_t iconId);

} // namespace nrv
