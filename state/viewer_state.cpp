/*
 * Defines the one shared viewer, set to its constant defaults before any dynamic initializer runs.
 */
#include "state/viewer_state.h"

viewer_state viewer;
