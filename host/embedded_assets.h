#pragma once

#include "core/assets.h"

namespace tolven {

// The front end's build output, compiled into the program by tolven-embed.
extern const AssetTable kEmbeddedAssets;

}  // namespace tolven
