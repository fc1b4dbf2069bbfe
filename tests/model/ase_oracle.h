// The same keyword loop written with the C library's fscanf: the reference for the in-memory scanner.
#pragma once
#include <cstdio>

void oracle_parse_mesh_stream(FILE *stream);
