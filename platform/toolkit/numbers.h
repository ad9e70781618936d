#pragma once
// The number rules of the window's text boxes are those of every command: plain C++ in
// platform/system, under the toolkit's name too for the windows' code and tests.

#include "platform/system/numbers.h"
