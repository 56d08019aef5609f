#pragma once
// The least stand-ins for the neighbouring areas: what the registry holds
// until the program registers the areas' objects at start-up, and what it
// fills in for an object a registration leaves out (tests that build a part
// of the program). Empty panes (no selection, no current folder), an empty
// transfer list, and operations that do nothing but leave a debug line
// (vlm.app.shell). The transfer controller's stand-in keeps and really
// fetches the account balance.
#include "Neighbours.h"

namespace NeighbourStandIns {

// Every object and maker of the registry, as stand-ins.
Neighbours all();

}  // namespace NeighbourStandIns
