#include "state/viewer_state.h"

namespace shimmerpool {

viewer_state viewer;

} // namespace shimmerpool
