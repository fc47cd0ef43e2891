// The command of a key binding: the program's command, parsed from the binding's words.
#pragma once

#include "src/types/commands.h"

namespace lumvik::config {

using BindingCommand = lumvik::Command;

}  // namespace lumvik::config
