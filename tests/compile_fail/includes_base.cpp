// Compiles where the library it is built with links base, and only there.
#include "base/angles.h"

using namespace shimmerpool;

double half_turn() { return radians(180); }
