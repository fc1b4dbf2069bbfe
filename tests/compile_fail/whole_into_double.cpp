// A whole-number option whose field is a double: the row builder refuses it at compile time.
#include "options/asset_options.h"

using namespace shimmerpool;

double value;
const option_row row = whole("--value", "X", &value, 0, 1, "a value", "Group");
