#include "base/input_set.h"

#include <cstdio>

std::string caustic_file_name(int frame)
{
    char name[48];
    snprintf(name, sizeof name, "%s%02d%s", caustic_file_prefix, frame, caustic_file_suffix);
    return name;
}
